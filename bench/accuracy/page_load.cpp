/*
 * Chooses a page's loader by its extension, compared case-sensitively: page.PNG is no page.
 */
#include "bench/accuracy/page_load.hpp"

#include "bench/accuracy/image_page.hpp"

namespace bench::accuracy {

bool is_page_file(const std::filesystem::path& path) {
  return path.extension() == ".html" || (path.extension() == ".png" && std::filesystem::exists(truth_file_of(path)));
}

std::expected<RenderedPage, std::string> load_page(const std::filesystem::path& path) {
  // No check for the truth file here: load_image_page reports a missing one as a read error.
  if (path.extension() == ".png") return load_image_page(path);
  if (path.extension() == ".html") return render_page(path);
  return std::unexpected("not a page (HTML, or PNG with its .truth.json): " + path.string());
}

}  // namespace bench::accuracy
