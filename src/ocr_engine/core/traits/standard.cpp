/*
 * Builds the names and shared holders that accompany a batch, keeping input order.
 */
#include "ocr_engine/core/traits/standard.hpp"

namespace vorn_ocr::core::traits {

std::vector<SharedString> in_memory_image_names(std::size_t start, std::size_t end) {
  std::vector<SharedString> names;
  // Must precede the unsigned subtraction: for start 5 and end 3 it would wrap to a huge reserve.
  if (end <= start) return names;
  names.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    names.push_back(std::make_shared<const std::string>("in_memory_" + std::to_string(i)));
  }
  return names;
}

std::vector<base::SharedRgbImage> images_to_shared(std::vector<base::RgbImage> images) {
  std::vector<base::SharedRgbImage> shared;
  shared.reserve(images.size());
  // The by-value parameter belongs to this call, so its elements may be moved from.
  for (base::RgbImage& image : images) shared.push_back(base::share(std::move(image)));
  return shared;
}

std::vector<SharedString> strings_to_shared(std::vector<std::string> texts) {
  std::vector<SharedString> shared;
  shared.reserve(texts.size());
  for (std::string& text : texts) shared.push_back(std::make_shared<const std::string>(std::move(text)));
  return shared;
}

// Both vector types are the same, so returning the parameter moves it without copying pixels.
std::vector<DynamicImage> images_to_dynamic(std::vector<base::RgbImage> images) { return images; }

}  // namespace vorn_ocr::core::traits
