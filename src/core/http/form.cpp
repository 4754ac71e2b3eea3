/*
 * Builds a form body in one string: form_urlencode walks the fields in their given order, and
 * append_encoded appends each name and value to it.
 */
#include "core/http/form.hpp"

#include <string_view>

namespace ulmaren_lib::core::http {
namespace {

bool is_kept(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned, so a byte above 0x7F still gives indices 0 to 15: 0xC3 takes kHex[12] and kHex[3],
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string form_urlencode(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Empty only before the first field, since even a nameless field adds "=".
    if (!body.empty()) body += '&';
    append_encoded(body, name);
    body += '=';
    append_encoded(body, value);
  }
  return body;
}

}  // namespace ulmaren_lib::core::http
