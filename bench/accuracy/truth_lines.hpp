#pragma once
// A page's known text: its visible lines with their boxes, as JSON
//   {"width": W, "height": H, "lang": "en", "lines": [{"text": ..., "x0": ..., "y0": ..., "x1": ..., "y1": ...}]}
// written by pages/truth.js into an HTML page's DOM, or beside an image page by the tool that drew it.
#include <expected>
#include <string>
#include <vector>

namespace bench::accuracy {

// One visible line of text and its box, in page pixels.
struct TruthLine {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PageTruth {
  std::vector<TruthLine> lines;
  std::string language = "en";  // the page's language as HTML names it ("en", "zh-CN")
};

[[nodiscard]] std::expected<PageTruth, std::string> parse_truth(const std::string& json);

}  // namespace bench::accuracy
