#pragma once
// The application's error value: a message with a chain of context messages. Pages and callers see
// only the outermost message (the last context added, or the first message when none was added);
// the log gets the whole chain.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace ulmaren_lib::core {

class AppError {
 public:
  explicit AppError(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error with a context message, which becomes the outermost message.
  [[nodiscard]] AppError context(std::string message) && {
    chain_.push_back(std::move(message));
    return std::move(*this);
  }
  [[nodiscard]] AppError context(std::string message) const& { return AppError(*this).context(std::move(message)); }

  // What reaches pages and callers.
  [[nodiscard]] const std::string& message() const noexcept { return chain_.back(); }
  // Outermost first: "failed to build HTTP client: <cause>: <root cause>".
  [[nodiscard]] std::string chain_text() const;
  // The messages, innermost (the original error) first.
  [[nodiscard]] const std::vector<std::string>& chain() const noexcept { return chain_; }

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using AppResult = std::expected<T, AppError>;

// An unexpected AppError with the given message.
[[nodiscard]] inline std::unexpected<AppError> app_error(std::string message) {
  return std::unexpected(AppError(std::move(message)));
}

}  // namespace ulmaren_lib::core
