#pragma once
// Update packages: a gzip-compressed tar archive of the program folder, entries relative to it.
// Extraction accepts regular files, folders and symbolic links only, and refuses the whole package at
// the first entry that would land outside the destination: an absolute name, a ".." part, a link whose
// target is absolute or has a ".." part (no package needs one, and a chain of them can climb out of the
// folder through links unpacked before), an entry inside or over a link, or a name used twice.
//
// The archive is read from its file as a stream: memory stays bounded by a few buffers whatever the
// package holds, and unpacking stops as soon as the unpacked bytes pass `max_unpacked_bytes`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ulmaren_lib::core_shell::updater {

// Upper bound of the unpacked archive, against packages that inflate without end.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;

// Unpacks `package_file` into `destination`, an existing empty folder. On failure the folder may hold
// part of the package: the caller removes it.
[[nodiscard]] std::expected<void, std::string> extract_tar_gz(const std::filesystem::path& package_file,
                                                              const std::filesystem::path& destination,
                                                              std::uint64_t max_unpacked_bytes = kMaxUnpackedBytes);

}  // namespace ulmaren_lib::core_shell::updater
