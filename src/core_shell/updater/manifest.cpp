/*
 * Turns the update manifest's JSON into a Manifest, and version text into a Version that can be
 * ordered. The two parsers are independent: parse_manifest proves only that the three members are
 * strings, so the version it returns still has to go through parse_version before compare can use
 * it. No state is kept, and bad input comes back as error text.
 */
#include "core_shell/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace ulmaren_lib::core_shell::updater {
namespace {

// The emptiness test is needed because all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Takes "0" and "10" but not "", "+1" or "01". from_chars reports a value beyond 64 bits, such as
// 18446744073709551616, as out of range.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Keeps empty parts: "1..2" gives "1", "" and "2", so a misplaced dot shows up as an empty part.
// The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  const std::string invalid = "not a version: \"" + std::string(text) + "\"";
  if (text.starts_with('v')) text.remove_prefix(1);
  // Cut before the search for a dash, since build metadata may hold one: in "1.2.3+a-b" it would
  // otherwise start a pre-release.
  text = text.substr(0, text.find('+'));
  Version version;
  // Only the first dash separates: "1.2.3-rc-1" has the single identifier "rc-1".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || !std::ranges::all_of(id, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
          }))
        return std::unexpected(invalid);
      version.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
      !parse_number(core[2], version.patch))
    return std::unexpected(invalid);
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty())
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // The first differing position decides. "beta.2" ranks below "beta.10" because "2" has fewer
  // digits than "10", where a plain text comparison would say the opposite.
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters: "1.0.0-1" comes before "1.0.0-beta".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal the longer list ranks higher, so "beta" is below "beta.1";
  // two releases compare 0 with 0.
  return a.prerelease.size() <=> b.prerelease.size();
}

std::expected<Manifest, std::string> parse_manifest(std::string_view json_text) {
  try {
    const auto doc = nlohmann::json::parse(json_text);
    if (!doc.is_object()) return std::unexpected("the update manifest is not a JSON object");
    Manifest manifest;
    for (auto [name, field] : {std::pair{"version", &manifest.version}, std::pair{"url", &manifest.url},
                               std::pair{"signature", &manifest.signature}}) {
      const auto it = doc.find(name);
      // An empty string passes here; only a missing member or one of another type is refused.
      if (it == doc.end() || !it->is_string())
        return std::unexpected(std::string("the update manifest has no text member \"") + name + "\"");
      *field = it->get<std::string>();
    }
    return manifest;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the update manifest is not valid JSON: ") + e.what());
  }
}

}  // namespace ulmaren_lib::core_shell::updater
