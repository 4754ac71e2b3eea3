/*
 * Draws the truth lines and the read boxes on a copy of the page's screenshot, then writes that
 * picture and a text list of the read boxes under one name. The picture goes first, so a failed
 * PNG write returns before the list is opened.
 */
#include "bench/accuracy/page_dump.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace bench::accuracy {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};

// Both corners are inclusive and clamped to the picture, so a box that runs past the edge is drawn
// along it: on a width of 800, x1 = 950 becomes 799.
void outline(base::RgbImage& image, float x0, float y0, float x1, float y1, Colour colour) {
  const auto clamp_to = [](float v, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(size - 1)));
  };
  const auto clamp_x = [&](float v) { return clamp_to(v, image.width()); };
  const auto clamp_y = [&](float v) { return clamp_to(v, image.height()); };
  const std::uint32_t l = clamp_x(x0), r = clamp_x(x1), t = clamp_y(y0), b = clamp_y(y1);
  const auto put = [&](std::uint32_t x, std::uint32_t y) {
    std::uint8_t* p = image.pixel(x, y);
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
  };
  for (std::uint32_t x = l; x <= r; ++x) {
    put(x, t);
    put(x, b);
  }
  for (std::uint32_t y = t; y <= b; ++y) {
    put(l, y);
    put(r, y);
  }
}

}  // namespace

std::expected<void, std::string> dump_page(const std::filesystem::path& folder, const std::string& name,
                                           const RenderedPage& page, const std::vector<ReadBox>& read) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  base::RgbImage image = page.image;
  // A size of 0 would make size - 1 wrap round in outline, so an empty page returns success with
  // nothing written.
  if (image.width() == 0 || image.height() == 0) return {};
  // Green first, so a red frame covers it where the two coincide.
  for (const TruthLine& line : page.lines) outline(image, line.x0, line.y0, line.x1, line.y1, {0, 170, 0});
  for (const ReadBox& box : read) outline(image, box.x0, box.y0, box.x1, box.y1, {230, 0, 0});
  const std::string png = (folder / (name + ".png")).string();
  if (stbi_write_png(png.c_str(), static_cast<int>(image.width()), static_cast<int>(image.height()), 3,
                     image.bytes().data(), static_cast<int>(image.width() * 3)) == 0) {
    return std::unexpected("cannot write " + png);
  }
  std::ofstream boxes(folder / (name + ".boxes.txt"));
  for (const ReadBox& box : read) {
    boxes << box.x0 << ' ' << box.y0 << ' ' << box.x1 << ' ' << box.y1 << " | " << box.text << '\n';
  }
  // A failed open also leaves the stream in a failed state, so this one test covers it.
  if (!boxes) return std::unexpected("cannot write the boxes of " + name);
  return {};
}

}  // namespace bench::accuracy
