#pragma once
// The update manifest at <update host>/updates/latest.json: {"version": "0.4.0", "url": "<package>",
// "signature": "<minisign signature file, or its Base64>"}; other members are ignored. Versions are
// compared as semantic versions (pre-releases before their release, build metadata ignored).
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaren_lib::core_shell::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2+build.7"; none for anything else.
[[nodiscard]] std::expected<Version, std::string> parse_version(std::string_view text);
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);

struct Manifest {
  std::string version;
  std::string url;
  std::string signature;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view json_text);

}  // namespace ulmaren_lib::core_shell::updater
