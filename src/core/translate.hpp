#pragma once
// Client of the translation service: one POST per batch of texts, one translation per text back.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task_spans.hpp"

namespace ulmaren_lib::core::translate {

inline constexpr const char* kLogTarget = "ulmaren_lib::core::translate";

// ULMAREN_URL when set (unchanged, also when empty), else the built-in default URL.
[[nodiscard]] std::string translation_service_url();

// The built-in default URL (a build setting).
[[nodiscard]] std::string_view default_translation_service_url() noexcept;

// Seconds of a ULMAREN_TIMEOUT value: an optional "+" and ASCII digits that fit in 64 bits; anything
// else, and no value, gives 15.
[[nodiscard]] std::uint64_t parse_timeout_seconds(const std::optional<std::string>& value) noexcept;

// The body of a reply for error messages: "<non-utf8 body>", or the text without surrounding white
// space, cut on a character boundary after `max_bytes` bytes and then followed by "…". Echoes of
// `secret` (the request's token) are first removed by `redact_token_echoes`, so a preview can be
// logged and shown.
[[nodiscard]] std::string body_preview(std::string_view body, std::size_t max_bytes, std::string_view secret = {});

// Shorter runs of a token's characters are too common in ordinary text to count as an echo.
inline constexpr std::size_t kRedactedRunBytes = 16;

// `body` with every stretch that echoes `secret` replaced by "<redacted>": any run of at least
// `kRedactedRunBytes` bytes (the whole secret when it is shorter) that occurs in the secret, compared
// without regard to ASCII case. Each such stretch, however long, becomes one "<redacted>".
[[nodiscard]] std::string redact_token_echoes(std::string_view body, std::string_view secret);

// The request body.
struct TranslateRequest {
  std::vector<std::string> q;
  std::string target;
  std::optional<std::string> source;
  std::string format = "text";
  std::string provider;
  std::optional<std::string> context;  // absent when the context text is empty

  // Compact JSON, members in declaration order, absent members left out.
  [[nodiscard]] std::string to_json() const;
};

// The body of a successful reply.
struct LocalTranslationResponse {
  std::vector<std::string> translated_text;  // also read under the name "translatedText"
  std::optional<std::uint64_t> elapsed_ms;

  // Failure: the JSON reader's message. Only white space may surround the JSON value (no byte-order
  // mark).
  [[nodiscard]] static std::expected<LocalTranslationResponse, std::string> parse(std::string_view body);
};

// Sends `texts` to the translation service and returns one translation per text, in order. The
// caller may abandon it at any wait; the request is then dropped. `spans` are the caller's log spans.
[[nodiscard]] runtime::Task<AppResult<std::vector<std::string>>> translate_texts(
    std::vector<std::string> texts, std::string target_lang, std::optional<std::string> source_lang,
    std::optional<std::string> auth_token, std::string provider, std::string context,
    runtime::TaskSpans spans = {});

}  // namespace ulmaren_lib::core::translate
