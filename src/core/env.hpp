#pragma once
// Environment variables, read at every use. POSIX getenv is not safe against a concurrent setenv, so
// every read and write of the program goes through one lock here.
#include <optional>
#include <string>

namespace ulmaren_lib::core::env {

// The value of `name`; nothing when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> var(const char* name);

// Sets or removes a variable for the process (start-up and tests).
void set(const char* name, const std::string& value);
void unset(const char* name);

}  // namespace ulmaren_lib::core::env
