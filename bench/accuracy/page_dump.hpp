#pragma once
// Writes what the bench saw and read on a page, to look at a page's misses: the screenshot with the
// read boxes outlined in red and the truth lines in green (NAME.png), and one line per read box
// (NAME.boxes.txt: x0 y0 x1 y1 | text).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/accuracy/page_render.hpp"
#include "bench/accuracy/text_score.hpp"

namespace bench::accuracy {

[[nodiscard]] std::expected<void, std::string> dump_page(const std::filesystem::path& folder, const std::string& name,
                                                         const RenderedPage& page, const std::vector<ReadBox>& read);

}  // namespace bench::accuracy
