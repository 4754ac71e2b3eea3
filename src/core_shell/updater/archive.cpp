#include "core_shell/updater/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ulmaren_lib::core_shell::updater {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::expected<Bytes, std::string> gunzip(std::span<const std::uint8_t> input) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::unexpected("cannot start decompressing the package");
  Bytes out;
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= kMaxUnpackedBytes) {
      inflateEnd(&stream);
      return std::unexpected("the package unpacks to more than its limit");
    }
    const std::size_t chunk = 1 << 20;
    const std::size_t before = out.size();
    out.resize(before + chunk);
    stream.next_out = out.data() + before;
    stream.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + chunk - stream.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
      inflateEnd(&stream);
      return std::unexpected("the package is not a complete gzip stream");
    }
  }
  inflateEnd(&stream);
  return out;
}

std::optional<std::uint64_t> octal(std::span<const std::uint8_t> field) {
  std::uint64_t value = 0;
  bool any = false;
  for (std::uint8_t c : field) {
    if (c == 0 || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + (c - '0');
    any = true;
  }
  return value;
}

std::string field_text(std::span<const std::uint8_t> field) {
  std::string text(field.begin(), field.end());
  return text.substr(0, text.find('\0'));
}

// The path of an entry, checked and normalised: relative, no "." or ".." parts, no empty name.
std::expected<fs::path, std::string> entry_path(const std::string& name) {
  const std::string refused = "the package has an entry outside the program folder: \"" + name + "\"";
  if (name.empty() || name.front() == '/') return std::unexpected(refused);
  fs::path path;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(refused);
    path /= part;
  }
  if (path.empty()) return fs::path{};  // the folder itself ("./")
  return path;
}

// True when a link at `link` (relative to the root) pointing at `target` stays inside the root.
bool link_stays_inside(const fs::path& link, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> parts;
  for (const auto& part : link.parent_path()) parts.push_back(part.string());
  std::string_view rest = target;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
  }
  return true;
}

// Pax extended header records: "<length> <key>=<value>\n".
void read_pax(std::span<const std::uint8_t> data, std::optional<std::string>& path,
              std::optional<std::string>& linkpath) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  while (!text.empty()) {
    const auto space = text.find(' ');
    std::size_t length = 0;
    if (space == std::string_view::npos ||
        std::from_chars(text.data(), text.data() + space, length).ec != std::errc{} || length <= space ||
        length > text.size())
      return;
    std::string_view record = text.substr(space + 1, length - space - 2);
    const auto eq = record.find('=');
    if (eq != std::string_view::npos) {
      if (record.substr(0, eq) == "path") path = std::string(record.substr(eq + 1));
      if (record.substr(0, eq) == "linkpath") linkpath = std::string(record.substr(eq + 1));
    }
    text.remove_prefix(length);
  }
}

std::string errno_text(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

class Extractor {
 public:
  explicit Extractor(fs::path root) : root_(std::move(root)) {}

  std::expected<void, std::string> add(char type, const std::string& name, const std::string& link_target,
                                       std::uint32_t mode, std::span<const std::uint8_t> content) {
    auto path = entry_path(name);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) return {};
    // Nothing may be written through a link: the kernel would follow it wherever it points.
    for (fs::path prefix; const auto& part : path->parent_path()) {
      prefix /= part;
      if (links_.contains(prefix))
        return std::unexpected("the package has an entry inside a link: \"" + name + "\"");
    }
    if (links_.contains(*path) || (type != '5' && !used_.insert(*path).second))
      return std::unexpected("the package has two entries named \"" + name + "\"");
    const fs::path target = root_ / *path;
    // Folders the archive does not list are made as they are needed.
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
    switch (type) {
      case '5':
        if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno_text("cannot create", target));
        if (struct stat st{}; ::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return std::unexpected("the package has two entries named \"" + name + "\"");
        return {};
      case '2':
        if (!link_stays_inside(*path, link_target))
          return std::unexpected("the package has a link that leads outside the program folder: \"" + name +
                                 "\" -> \"" + link_target + "\"");
        if (::symlink(link_target.c_str(), target.c_str()) != 0) return std::unexpected(errno_text("cannot create", target));
        links_.insert(*path);
        return {};
      case '0':
      case '\0': {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              (mode & 0111) != 0 ? 0755 : 0644);
        if (fd < 0) return std::unexpected(errno_text("cannot create", target));
        std::size_t written = 0;
        while (written < content.size()) {
          const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            const auto message = errno_text("cannot write", target);
            ::close(fd);
            return std::unexpected(message);
          }
          written += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(errno_text("cannot write", target));
        return {};
      }
      default:
        return std::unexpected("the package has an entry of a kind the updater does not install: \"" + name + "\"");
    }
  }

 private:
  fs::path root_;
  std::set<fs::path> links_;
  std::set<fs::path> used_;
};

}  // namespace

std::expected<void, std::string> extract_tar_gz(std::span<const std::uint8_t> package, const fs::path& destination) {
  auto tar = gunzip(package);
  if (!tar) return std::unexpected(tar.error());
  const std::span<const std::uint8_t> data(*tar);
  Extractor extractor(destination);
  std::optional<std::string> long_name, long_link;
  std::size_t offset = 0;
  bool ended = false;
  while (offset + 512 <= data.size()) {
    const auto header = data.subspan(offset, 512);
    if (std::ranges::all_of(header, [](std::uint8_t b) { return b == 0; })) {
      ended = true;
      break;
    }
    unsigned checksum = 0;
    for (std::size_t i = 0; i < 512; ++i) checksum += (i >= 148 && i < 156) ? ' ' : header[i];
    const auto stored = octal(header.subspan(148, 8));
    if (!stored || *stored != checksum) return std::unexpected("the package is not a valid tar archive");
    const auto size = octal(header.subspan(124, 12));
    const auto mode = octal(header.subspan(100, 8));
    if (!size || !mode || *size > data.size() - offset - 512) return std::unexpected("the package is truncated");
    const auto content = data.subspan(offset + 512, *size);
    offset += 512 + (*size + 511) / 512 * 512;
    const char type = static_cast<char>(header[156]);

    if (type == 'x') {  // pax: names for the next entry
      read_pax(content, long_name, long_link);
      continue;
    }
    if (type == 'g') continue;  // pax global header: nothing we use
    if (type == 'L' || type == 'K') {  // GNU long name / long link target
      (type == 'L' ? long_name : long_link) = field_text(content);
      continue;
    }
    std::string name = field_text(header.subspan(0, 100));
    if (const std::string prefix = field_text(header.subspan(345, 155));
        std::memcmp(header.data() + 257, "ustar", 5) == 0 && !prefix.empty())
      name = prefix + "/" + name;
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link = field_text(header.subspan(157, 100));
    if (long_link) link = *std::exchange(long_link, std::nullopt);
    if (auto added = extractor.add(type, name, link, static_cast<std::uint32_t>(*mode), content); !added)
      return added;
  }
  if (!ended) return std::unexpected("the package is truncated");
  return {};
}

}  // namespace ulmaren_lib::core_shell::updater
