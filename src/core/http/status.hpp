#pragma once
// HTTP status codes with their standard reason phrases.
#include <string>
#include <string_view>

namespace ulmaren_lib::core::http {

// The standard phrase for `code` ("Unauthorized" for 401), or "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long code) noexcept;
// The code, one blank and its phrase: "401 Unauthorized", "599 <unknown status code>".
[[nodiscard]] std::string status_text(long code);

}  // namespace ulmaren_lib::core::http
