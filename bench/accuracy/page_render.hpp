#pragma once
// Renders an HTML page with headless Chromium: a screenshot of the page and the visible text lines
// that the page's own script (pages/truth.js) reads from the DOM.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "bench/accuracy/truth_lines.hpp"

namespace bench::accuracy {

struct RenderedPage {
  base::RgbImage image;
  std::vector<TruthLine> lines;
  std::string language = "en";
};

// The page is laid out at the size its `<meta name="ocr-page-size" content="WxH">` names (1280x720
// without one). Each call starts Chromium twice (screenshot, DOM dump) with a fresh profile.
[[nodiscard]] std::expected<RenderedPage, std::string> render_page(const std::filesystem::path& html);

}  // namespace bench::accuracy
