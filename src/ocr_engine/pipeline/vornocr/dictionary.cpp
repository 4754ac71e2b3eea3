#include "ocr_engine/pipeline/vornocr/dictionary.hpp"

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
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at the start of `bytes` and whether it is well formed; an ill-formed
// one spans its maximal valid prefix (at least one byte).
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

Utf8Sequence next_utf8_sequence(std::string_view bytes) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80U) return {1, true};
  std::size_t needed = 0;
  unsigned char second_low = 0x80U;
  unsigned char second_high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    needed = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    needed = 3;
    if (lead == 0xE0U) second_low = 0xA0U;
    if (lead == 0xEDU) second_high = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    needed = 4;
    if (lead == 0xF0U) second_low = 0x90U;
    if (lead == 0xF4U) second_high = 0x8FU;
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  while (length < needed && length < bytes.size()) {
    const unsigned char next = byte(length);
    const bool fits = length == 1 ? next >= second_low && next <= second_high : (next & 0xC0U) == 0x80U;
    if (!fits) break;
    ++length;
  }
  return {length, length == needed};
}

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::string system_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(system_error_text(errno != 0 ? errno : EIO));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, read);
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

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Sequence sequence = next_utf8_sequence(text);
    if (!sequence.valid) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = next_utf8_sequence(text);
    if (sequence.valid) {
      out.append(text.substr(0, sequence.length));
    } else {
      out.append(kReplacementCharacter);
    }
    text.remove_prefix(sequence.length);
  }
  return out;
}

std::vector<std::string> split_dictionary_lines(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> lines;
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
  if (!is_valid_utf8(native)) return std::unexpected(VORNOCRError::config_error("Invalid character dictionary path"));
  try {
    std::expected<std::string, std::string> text = read_file(path);
    if (!text) return std::unexpected(load_error(native, text.error()));
    if (!is_valid_utf8(*text)) return std::unexpected(load_error(native, "file is not valid UTF-8 text"));
    return split_dictionary_lines(*text);
  } catch (const std::exception& error) {
    return std::unexpected(load_error(native, error.what()));
  }
}

}  // namespace vorn_ocr::pipeline::vornocr
