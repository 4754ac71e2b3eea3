#pragma once
// Update packages: a gzip-compressed tar archive of the program folder, entries relative to it.
// Extraction accepts regular files, folders and symbolic links only, and refuses the whole package at
// the first entry that would land outside the destination: an absolute name, a ".." part, a link whose
// target is absolute or leads out of the folder, an entry inside or over a link, or a name used twice.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ulmaren_lib::core_shell::updater {

// Upper bound of the unpacked archive, against packages that inflate without end.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;

// Unpacks into `destination`, an existing empty folder. On failure the folder may hold part of the
// package: the caller removes it.
[[nodiscard]] std::expected<void, std::string> extract_tar_gz(std::span<const std::uint8_t> package,
                                                              const std::filesystem::path& destination);

}  // namespace ulmaren_lib::core_shell::updater
