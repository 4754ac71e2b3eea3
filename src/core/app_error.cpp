/*
 * Joins an error's messages with colons, walking the chain backwards from the newest context.
 */
#include "core/app_error.hpp"

namespace ulmaren_lib::core {

std::string AppError::chain_text() const {
  std::string text;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!text.empty()) text += ": ";
    text += *it;
  }
  return text;
}

}  // namespace ulmaren_lib::core
