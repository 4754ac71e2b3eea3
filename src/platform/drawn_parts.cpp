/*
 * Turns the rectangles a page reports as drawn into window pixels, in two steps. Parsing rejects
 * the whole report at the first malformed part, so a caller gets either a checked list or an
 * error; the conversion reports no errors and drops what has no area.
 */
#include "platform/drawn_parts.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numeric.hpp"

namespace platform {
namespace {

// X11 window coordinates are 16-bit.
constexpr double kCoordinateLimit = 32767;

Result<double> number(const nlohmann::json& part, const char* name) {
  const auto it = part.find(name);
  if (it == part.end() || !it->is_number()) return error(std::string("a drawn part needs the number ") + name);
  const double value = it->get<double>();
  if (!std::isfinite(value)) return error(std::string("a drawn part's ") + name + " is not finite");
  return value;
}

}  // namespace

Result<std::vector<PageRect>> parse_drawn_parts(const nlohmann::json& args) {
  const auto list = args.find("parts");
  if (list == args.end() || !list->is_array()) return error("drawn parts need a list of parts");
  // Checked before the reserve, and counting parts without area too, so that a page's list cannot
  // ask for unlimited memory.
  if (list->size() > kMaxDrawnParts)
    return error("more than " + std::to_string(kMaxDrawnParts) + " drawn parts");
  std::vector<PageRect> parts;
  parts.reserve(list->size());
  for (const auto& part : *list) {
    if (!part.is_object()) return error("a drawn part is not an object");
    PageRect rect;
    for (auto [name, field] : {std::pair{"x", &rect.x}, std::pair{"y", &rect.y}, std::pair{"width", &rect.width},
                               std::pair{"height", &rect.height}}) {
      auto value = number(part, name);
      if (!value) return std::unexpected(value.error());
      *field = *value;
    }
    // A negative size counts as no area.
    if (rect.width > 0 && rect.height > 0) parts.push_back(rect);
  }
  return parts;
}

std::vector<PixelRect> window_pixels(std::span<const PageRect> parts, double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  const auto limited = [](double v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); };
  std::vector<PixelRect> pixels;
  pixels.reserve(parts.size());
  for (const auto& part : parts) {
    // Edges are scaled and rounded, then clamped, so a part wholly past the limit has both edges
    // at 32767 and is dropped below. At scale 1.5 a part with x = 1 and width 1 spans 1.5 to 3,
    // which becomes left 1 and right 3, two pixels wide.
    const double left = limited(std::floor(part.x * scale)), top = limited(std::floor(part.y * scale));
    const double right = limited(std::ceil((part.x + part.width) * scale));
    const double bottom = limited(std::ceil((part.y + part.height) * scale));
    if (right <= left || bottom <= top) continue;
    pixels.push_back({base::saturating_cast<std::int32_t>(left), base::saturating_cast<std::int32_t>(top),
                      base::saturating_cast<std::int32_t>(right - left),
                      base::saturating_cast<std::int32_t>(bottom - top)});
  }
  return pixels;
}

}  // namespace platform
