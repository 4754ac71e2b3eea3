#pragma once
// An image page: a screenshot (NAME.png) taken by whatever drew it, such as a GTK dialog under Xvfb,
// with its known text beside it (NAME.truth.json, see truth_lines.hpp).
#include <expected>
#include <filesystem>
#include <string>

#include "bench/accuracy/page_render.hpp"

namespace bench::accuracy {

[[nodiscard]] std::filesystem::path truth_file_of(const std::filesystem::path& image);

[[nodiscard]] std::expected<RenderedPage, std::string> load_image_page(const std::filesystem::path& image);

}  // namespace bench::accuracy
