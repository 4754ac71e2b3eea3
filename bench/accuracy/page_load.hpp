#pragma once
// A page of known text by its file: an HTML page rendered by Chromium, or an image page (NAME.png
// with NAME.truth.json beside it).
#include <expected>
#include <filesystem>
#include <string>

#include "bench/accuracy/page_render.hpp"

namespace bench::accuracy {

[[nodiscard]] bool is_page_file(const std::filesystem::path& path);

[[nodiscard]] std::expected<RenderedPage, std::string> load_page(const std::filesystem::path& path);

}  // namespace bench::accuracy
