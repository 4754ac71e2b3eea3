/*
 * Reads and changes process environment variables under one mutex, which var, set and unset each
 * take.
 */
#include "core/env.hpp"

#include <cstdlib>
#include <mutex>

#include "base/utf8.hpp"

namespace ulmaren_lib::core::env {
namespace {

std::mutex& env_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<std::string> var(const char* name) {
  std::string value;
  {
    std::lock_guard lock(env_mutex());
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    // Copied while the lock is held, because a later setenv or unsetenv may invalidate the pointer
    // from getenv.
    value = raw;
  }
  if (!base::utf8::is_valid(value)) return std::nullopt;
  return value;
}

void set(const char* name, const std::string& value) {
  std::lock_guard lock(env_mutex());
  ::setenv(name, value.c_str(), 1);
}

void unset(const char* name) {
  std::lock_guard lock(env_mutex());
  ::unsetenv(name);
}

}  // namespace ulmaren_lib::core::env
