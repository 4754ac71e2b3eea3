/*
 * Loads a character dictionary in two steps: the whole file is read as raw bytes and checked as
 * UTF-8, then the text is cut into lines. The splitting works on text already in memory, does no
 * I/O and does not check the encoding itself. Read errors, bad encoding and standard exceptions
 * leave the loader as one kind of config error that names the path.
 */
#include "ocr_engine/pipeline/vornocr/dictionary.hpp"

#include "base/utf8.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <expected>
#include <memory>
#include <system_error>

#include "base/format.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::string system_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // Cleared first so that a value left by an earlier call is not reported as this one's reason;
  // EIO stands in when a failure sets no code.
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(system_error_text(errno != 0 ? errno : EIO));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, read);
    // A short read means end of file or an error, and `ferror` below tells them apart. A file of
    // exactly 65536 bytes needs a second read, which returns 0.
    if (read < sizeof buffer) break;
  }
  // Reading a folder, for one, fails here (EISDIR) rather than at opening.
  if (std::ferror(file.get()) != 0) return std::unexpected(system_error_text(errno != 0 ? errno : EIO));
  return text;
}

VORNOCRError load_error(const std::string& path_text, std::string_view reason) {
  return VORNOCRError::config_error(base::format("Failed to load character dictionary from {}: {}", path_text, reason));
}

}  // namespace

std::vector<std::string> split_dictionary_lines(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> lines;
  // "a\r\n\nb" gives "a", "" and "b". "a\n" gives only "a", because nothing is left once its LF is
  // removed.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

OcrResult<std::vector<std::string>> load_character_dict(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // Checked before the path is put into any message text.
  if (!base::utf8::is_valid(native)) return std::unexpected(VORNOCRError::config_error("Invalid character dictionary path"));
  try {
    std::expected<std::string, std::string> text = read_file(path);
    if (!text) return std::unexpected(load_error(native, text.error()));
    if (!base::utf8::is_valid(*text)) return std::unexpected(load_error(native, "file is not valid UTF-8 text"));
    return split_dictionary_lines(*text);
  } catch (const std::exception& error) {
    return std::unexpected(load_error(native, error.what()));
  }
}

}  // namespace vorn_ocr::pipeline::vornocr
