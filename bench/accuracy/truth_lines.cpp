/*
 * Parses a page's truth JSON into its language and lines. Parsing and field access throw on bad
 * input, and one catch turns that into an error, so a single bad line rejects the whole page.
 */
#include "bench/accuracy/truth_lines.hpp"

#include <nlohmann/json.hpp>

namespace bench::accuracy {

std::expected<PageTruth, std::string> parse_truth(const std::string& json) {
  PageTruth out;
  try {
    const nlohmann::json parsed = nlohmann::json::parse(json);
    // A missing, empty or non-string "lang" keeps the default language.
    if (const auto lang = parsed.find("lang"); lang != parsed.end() && lang->is_string() && !lang->get<std::string>().empty()) {
      out.language = lang->get<std::string>();
    }
    for (const auto& line : parsed.at("lines")) {
      out.lines.push_back({line.at("text").get<std::string>(), line.at("x0").get<float>(), line.at("y0").get<float>(),
                           line.at("x1").get<float>(), line.at("y1").get<float>()});
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string("bad text lines: ") + error.what());
  }
  return out;
}

}  // namespace bench::accuracy
