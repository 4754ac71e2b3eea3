#pragma once
// Renders an HTML page with headless Chromium: a screenshot of the page and the visible text lines
// that the page's own script (pages/truth.js) reads from the DOM.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"

namespace bench::accuracy {

// One visible line of text and its box, in page pixels.
struct TruthLine {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RenderedPage {
  base::RgbImage image;
  std::vector<TruthLine> lines;
};

// The page is laid out at the size its `<meta name="ocr-page-size" content="WxH">` names (1280x720
// without one). Each call starts Chromium twice (screenshot, DOM dump) with a fresh profile.
[[nodiscard]] std::expected<RenderedPage, std::string> render_page(const std::filesystem::path& html);

}  // namespace bench::accuracy
