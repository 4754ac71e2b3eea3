#pragma once
// The body of POST /translate as the program sends it: `q` (the texts), `target`, `source` (absent for
// "general"), `format` ("text"), `provider` and `context`. Members with other names are ignored.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaren_lib::translation_service {

// The most texts one request may carry (the program sends one screen's lines, a few dozen).
inline constexpr std::size_t kMaxTexts = 2000;

struct TranslateRequest {
  std::vector<std::string> q;
  std::string target;
  std::optional<std::string> source;
  std::string provider;
  std::string context;
};

// The request read from a body already known to be UTF-8; the failure is the short reason a client
// is told ("q must be an array of strings").
[[nodiscard]] std::expected<TranslateRequest, std::string> parse_translate_request(std::string_view body);

// True for a language code such as "en", "pt-BR", "zh-CN", "fil".
[[nodiscard]] bool is_language_code(std::string_view code) noexcept;

}  // namespace ulmaren_lib::translation_service
