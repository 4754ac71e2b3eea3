#pragma once
// Failures are values: fallible operations return std::expected. TRY unwraps a success or returns the
// error from the enclosing function (GNU statement expression, supported by GCC and Clang).
#include <expected>
#include <utility>

#define TRY(...)                                                        \
  ({                                                                    \
    auto&& try_result_ = (__VA_ARGS__);                                 \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                     \
  })

namespace base {

// Marks a success that cannot fail by construction; aborts loudly if it ever does.
template <class E>
[[nodiscard]] decltype(auto) must(E&& result) {
  if (!result) __builtin_trap();
  return std::forward<E>(result).value();
}

}  // namespace base
