#pragma once
// The polymorphic error interface that every cause inside an engine error implements, and an owning,
// deep-copying holder for such a cause. Causes are plain values, so errors can move between threads.
#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace vorn_ocr::core {

class Error {
 public:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  Error(Error&&) = default;
  Error& operator=(Error&&) = default;
  virtual ~Error() = default;

  // The display text. Never includes the cause.
  [[nodiscard]] virtual std::string message() const = 0;
  // The cause, or nullptr.
  [[nodiscard]] virtual const Error* source() const noexcept { return nullptr; }
  // Type name and fields, for log output.
  [[nodiscard]] virtual std::string debug_string() const = 0;
  [[nodiscard]] virtual std::unique_ptr<Error> clone() const = 0;
};

// Owns one cause; copying copies the cause.
class ErrorBox {
 public:
  ErrorBox() = default;
  explicit ErrorBox(std::unique_ptr<Error> error) noexcept : error_(std::move(error)) {}
  template <class E>
    requires std::derived_from<std::remove_cvref_t<E>, Error>
  explicit ErrorBox(E&& error) : error_(std::make_unique<std::remove_cvref_t<E>>(std::forward<E>(error))) {}

  ErrorBox(const ErrorBox& other) : error_(other.error_ ? other.error_->clone() : nullptr) {}
  ErrorBox& operator=(const ErrorBox& other) {
    if (this != &other) error_ = other.error_ ? other.error_->clone() : nullptr;
    return *this;
  }
  ErrorBox(ErrorBox&&) noexcept = default;
  ErrorBox& operator=(ErrorBox&&) noexcept = default;
  ~ErrorBox() = default;

  [[nodiscard]] const Error* get() const noexcept { return error_.get(); }
  [[nodiscard]] explicit operator bool() const noexcept { return error_ != nullptr; }
  const Error& operator*() const noexcept { return *error_; }
  const Error* operator->() const noexcept { return error_.get(); }

 private:
  std::unique_ptr<Error> error_;
};

}  // namespace vorn_ocr::core
