#pragma once
// The pages' permission model: shell operations by name, grants per window label, the opener's URL scope.
#include <optional>
#include <span>
#include <string_view>

#include "platform/types.hpp"

namespace platform {

// "event.listen", "window.hide", ...; pages send it as "shell:" followed by the name.
[[nodiscard]] std::string_view shell_op_name(ShellOp op) noexcept;
[[nodiscard]] std::optional<ShellOp> parse_shell_op(std::string_view name) noexcept;

// Application information, events, images, menus, paths, resources, tray and the read-only window and
// web-view queries: what every granted window gets by default.
[[nodiscard]] std::span<const ShellOp> core_default_operations() noexcept;

// Glob match where '*' stands for any run of characters (also none); everything else is literal.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text) noexcept;

// The access-control decision for one call from the window `label`.
[[nodiscard]] Result<void> check_access(std::span<const PermissionSet> sets, std::string_view label, ShellOp op);
// The opener may open only URLs inside the scope granted to the window.
[[nodiscard]] Result<void> check_opener_url(std::span<const PermissionSet> sets, std::string_view label,
                                            std::string_view url);

}  // namespace platform
