#pragma once
// UTF-8 helpers: strict validation, lossy conversion, trimming and cutting at character boundaries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence (its maximal valid prefix, at least one byte) replaced by
// U+FFFD.
[[nodiscard]] std::string to_lossy(std::string_view bytes);

// Removes leading and trailing Unicode White_Space characters. `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// The words of `text` (valid UTF-8) between runs of Unicode White_Space characters, in order.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// The first and the last character of `text` (valid UTF-8); 0 for an empty text.
[[nodiscard]] char32_t first_character(std::string_view text) noexcept;
[[nodiscard]] char32_t last_character(std::string_view text) noexcept;

// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` bytes that ends on a character
// boundary.
[[nodiscard]] std::string_view prefix_at_boundary(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace base::utf8
