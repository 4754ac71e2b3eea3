/*
 * Gets a page's picture and its known text from two browser runs over the same file. The page size
 * comes from the HTML source, the screenshot from the first run and the text lines from the DOM
 * dumped by the second. Both runs write into one work folder, which lasts until render_page
 * returns, so the files are loaded before it goes.
 */
#include "bench/accuracy/page_render.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "bench/accuracy/temp_dir.hpp"
#include "bench/accuracy/text_file.hpp"
#include "ocr_engine/pipeline/vornocr/image_file.hpp"

namespace bench::accuracy {
namespace {

// The text between the first `open` and the next `close` after it.
std::optional<std::string> text_between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return std::nullopt;
  // Searching from behind `open` keeps a `close` that is part of `open` itself, such as the quote
  // mark, from matching.
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start + open.size(), end - start - open.size());
}

// Headless, and without any of the browser's own network traffic (this machine has no network).
std::expected<void, std::string> run_chromium(const std::string& arguments, const std::filesystem::path& stdout_file) {
  const TempDir profile;
  // TempDir reports a failed creation as an empty path.
  if (profile.path().empty()) return std::unexpected(std::string("cannot create a profile folder"));
  const std::string command =
      "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=1 --user-data-dir=" +
      shell_quoted(profile.path().string()) + " " + arguments + " > " + shell_quoted(stdout_file.string()) + " 2>/dev/null";
  // `arguments` goes into the shell command as it is, so the caller quotes the paths in it.
  if (std::system(command.c_str()) != 0) return std::unexpected("chromium failed: " + arguments);
  return {};
}

}  // namespace

std::expected<RenderedPage, std::string> render_page(const std::filesystem::path& html) {
  const std::filesystem::path page = std::filesystem::absolute(html);
  const auto source = read_file(page);
  if (!source) return std::unexpected(source.error());
  unsigned width = 1280, height = 720;
  if (const auto size = text_between(*source, "name=\"ocr-page-size\" content=\"", "\"")) {
    // "800x600" fills both numbers; "800" converts one and is an error, not a fall back to the
    // default height.
    if (std::sscanf(size->c_str(), "%ux%u", &width, &height) != 2) {
      return std::unexpected("bad page size in " + page.string());
    }
  }

  const TempDir work;
  if (work.path().empty()) return std::unexpected(std::string("cannot create a work folder"));
  const std::string url = shell_quoted("file://" + page.string());
  const std::string window = "--window-size=" + std::to_string(width) + "," + std::to_string(height);
  const std::filesystem::path shot = work.path() / "page.png";
  const std::filesystem::path dom = work.path() / "dom.html";
  if (auto ran = run_chromium(window + " --screenshot=" + shell_quoted(shot.string()) + " " + url, work.path() / "log");
      !ran) {
    return std::unexpected(ran.error());
  }
  // The same window size as for the screenshot, so that the lines' coordinates fit the picture.
  if (auto ran = run_chromium(window + " --dump-dom " + url, dom); !ran) return std::unexpected(ran.error());

  auto image = vorn_ocr::pipeline::vornocr::load_image_file(shot);
  if (!image) return std::unexpected("no screenshot of " + page.string());
  const auto dumped = read_file(dom);
  if (!dumped) return std::unexpected(dumped.error());
  // The opening tag must match character for character, attribute order included.
  const auto truth = text_between(*dumped, "<script type=\"application/json\" id=\"ocr-truth\">", "</script>");
  if (!truth) return std::unexpected("no text lines in the DOM of " + page.string());

  auto parsed = parse_truth(*truth);
  if (!parsed) return std::unexpected(page.string() + ": " + parsed.error());
  return RenderedPage{std::move(*image), std::move(parsed->lines), std::move(parsed->language)};
}

}  // namespace bench::accuracy
