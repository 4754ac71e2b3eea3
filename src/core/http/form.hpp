#pragma once
// The application/x-www-form-urlencoded body of an HTML form: fields joined with "&", each name and
// value byte by byte with ASCII letters, digits, "*", "-", "." and "_" as they are, a space as "+"
// and every other byte as "%" and two upper-case hexadecimal digits.
#include <string>
#include <utility>
#include <vector>

namespace ulmaren_lib::core::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] std::string form_urlencode(const FormFields& fields);

}  // namespace ulmaren_lib::core::http
