/*
 * Joins a screenshot and its known text into one RenderedPage. The text is read and parsed first,
 * so a bad truth file fails before the image is decoded.
 */
#include "bench/accuracy/image_page.hpp"

#include "bench/accuracy/text_file.hpp"
#include "ocr_engine/pipeline/vornocr/image_file.hpp"

namespace bench::accuracy {

// Swaps the last extension: menu.v2.png gives menu.v2.truth.json.
std::filesystem::path truth_file_of(const std::filesystem::path& image) {
  std::filesystem::path truth = image;
  truth.replace_extension(".truth.json");
  return truth;
}

std::expected<RenderedPage, std::string> load_image_page(const std::filesystem::path& image) {
  const auto json = read_file(truth_file_of(image));
  if (!json) return std::unexpected(json.error());
  auto truth = parse_truth(*json);
  // parse_truth knows no path, so the image's is put in front.
  if (!truth) return std::unexpected(image.string() + ": " + truth.error());
  auto pixels = vorn_ocr::pipeline::vornocr::load_image_file(image);
  if (!pixels) return std::unexpected("cannot read the image " + image.string());
  return RenderedPage{std::move(*pixels), std::move(truth->lines), std::move(truth->language)};
}

}  // namespace bench::accuracy
