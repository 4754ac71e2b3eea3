#pragma once
// Installing an unpacked update: the package is unpacked into a new folder beside the program folder,
// checked, and swapped in with one rename, so that a failure at any step leaves the installed program
// as it was. The old folder is removed only after the swap.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ulmaren_lib::core_shell::updater {

// `program_dir`: the folder of the installed program; `executable_name`: the program's file name in
// it, which the package must contain as a regular file.
[[nodiscard]] std::expected<void, std::string> install_package(std::span<const std::uint8_t> package,
                                                               const std::filesystem::path& program_dir,
                                                               const std::string& executable_name);

}  // namespace ulmaren_lib::core_shell::updater
