#pragma once
// The four windows the core manages, by the label the shell knows them under. Login is not one of
// them: only the window events handle it, by its label.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ulmaren_lib::core_shell::app_manager::window_manager {

enum class WindowKind : std::uint8_t { Scanner = 0, Overlay = 1, Results = 2, Options = 3 };

inline constexpr std::array<WindowKind, 4> kWindowKinds{WindowKind::Scanner, WindowKind::Overlay, WindowKind::Results,
                                                        WindowKind::Options};

[[nodiscard]] constexpr std::string_view window_label(WindowKind kind) noexcept {
  switch (kind) {
    case WindowKind::Scanner: return "Scanner";
    case WindowKind::Overlay: return "Overlay";
    case WindowKind::Results: return "Results";
    case WindowKind::Options: return "Options";
  }
  return "";
}

// The kind whose label this is exactly, or none.
[[nodiscard]] constexpr std::optional<WindowKind> window_kind_of(std::string_view label) noexcept {
  for (const WindowKind kind : kWindowKinds)
    if (window_label(kind) == label) return kind;
  return std::nullopt;
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
