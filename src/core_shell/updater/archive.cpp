/*
 * Unpacks a gzip-compressed tar archive into a folder in one forward pass. extract_tar_gz reads
 * 512-byte headers, keeps long names from extension records for the entry that follows, and hands
 * each entry to the Extractor. The loop and the Extractor pull from the same GzipReader, so each
 * entry must consume exactly its content and padding, or the next header would be read from the
 * wrong place. The Extractor remembers the links and names it has made, so that later entries
 * neither pass through a link nor replace an earlier entry. The first error ends the run, and what
 * was already written stays on disk.
 */
#include "core_shell/updater/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

namespace fs = std::filesystem;

// Names and link targets from pax and GNU long-name records; far above any real path.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

// Reads errno, so it must be called directly after the system call that failed.
std::string errno_text(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// The decompressed bytes of a gzip file, read on demand through fixed buffers.
class GzipReader {
 public:
  // The descriptor is borrowed and must stay open as long as the reader is used. The limit counts
  // all decompressed bytes, headers and padding included.
  GzipReader(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}
  ~GzipReader() {
    if (started_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would release it.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills `out` completely; fewer bytes only where the stream ends.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
    if (!started_) {
      // 15 is zlib's largest window, and the added 16 makes it accept only the gzip format.
      if (inflateInit2(&stream_, 15 + 16) != Z_OK) return std::unexpected("cannot start decompressing the package");
      started_ = true;
    }
    std::size_t filled = 0;
    while (filled < out.size() && !ended_) {
      // Input left over from an earlier call is used up before the file is read again.
      if (stream_.avail_in == 0) {
        const ssize_t n = ::read(fd_, input_.data(), input_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("cannot read the package: ") + std::strerror(errno));
        // The file ended before the gzip stream did, so it was cut short.
        if (n == 0) return std::unexpected("the package is not a complete gzip stream");
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(n);
      }
      stream_.next_out = out.data() + filled;
      stream_.avail_out = static_cast<uInt>(out.size() - filled);
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      // With 512 bytes wanted, 100 already filled and 12 still free after the call, 400 were
      // produced.
      const std::size_t produced = out.size() - filled - stream_.avail_out;
      filled += produced;
      total_ += produced;
      // Checked after each inflate call, so the excess never reaches the caller and goes no
      // further than one output buffer. Exactly the limit still passes.
      if (total_ > limit_) return std::unexpected("the package unpacks to more than its limit");
      // Z_BUF_ERROR only means that no progress was possible; the loop goes round and fetches more
      // input. After the end of the stream, later reads return 0.
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected("the package is not a complete gzip stream");
    }
    return filled;
  }

  std::expected<void, std::string> read_exact(std::span<std::uint8_t> out, const char* truncated) {
    auto n = read(out);
    if (!n) return std::unexpected(n.error());
    if (*n != out.size()) return std::unexpected(truncated);
    return {};
  }

  // A compressed stream cannot be seeked, so skipped bytes are decompressed and thrown away. They
  // still count towards the limit.
  std::expected<void, std::string> skip(std::uint64_t count) {
    std::array<std::uint8_t, 512> sink{};
    while (count > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink.size()));
      if (auto ok = read_exact(std::span(sink).first(step), "the package is truncated"); !ok) return ok;
      count -= step;
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  bool started_ = false;
  bool ended_ = false;
  z_stream stream_{};
  std::array<std::uint8_t, 64 << 10> input_{};
};

// Leading spaces and NULs are passed over, and the first one after a digit ends the number:
// "0000644" gives 6*64 + 4*8 + 4 = 420. A blank field gives 0; any other character gives nullopt.
std::optional<std::uint64_t> octal(std::span<const std::uint8_t> field) {
  std::uint64_t value = 0;
  bool any = false;
  for (std::uint8_t c : field) {
    if (c == 0 || c == ' ') {
      if (any) break;
      continue;
    }
    // The bound is tested before multiplying, so value * 8 + 7 still fits in 64 bits.
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + (c - '0');
    any = true;
  }
  return value;
}

std::string field_text(std::span<const std::uint8_t> field) {
  std::string text(field.begin(), field.end());
  // A field filled to its last byte has no NUL; find then returns npos and the whole field is
  // kept.
  return text.substr(0, text.find('\0'));
}

// The parts of a slash-separated path without empty and "." parts.
std::vector<std::string_view> path_parts(std::string_view text) {
  // The parts are views into `text`, which must outlive them. "a//./b/" gives "a" and "b".
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// The path of an entry, checked and normalised: relative, no "." or ".." parts, no empty name.
std::expected<fs::path, std::string> entry_path(const std::string& name) {
  const std::string refused = "the package has an entry outside the program folder: \"" + name + "\"";
  if (name.empty() || name.front() == '/') return std::unexpected(refused);
  fs::path path;
  // Different spellings end as one path: "./bin//app" and "bin/app" both give "bin/app", which the
  // Extractor's sets of names depend on. A ".." is refused even where it would lead back inside.
  for (std::string_view part : path_parts(name)) {
    if (part == "..") return std::unexpected(refused);
    path /= part;
  }
  return path;  // empty for the folder itself ("./")
}

// Only downward targets: a link resolves inside the folder however the links before it point.
bool link_stays_inside(const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  return std::ranges::none_of(path_parts(target), [](std::string_view part) { return part == ".."; });
}

// Pax extended header records: "<length> <key>=<value>\n".
void read_pax(std::string_view text, std::optional<std::string>& path, std::optional<std::string>& linkpath) {
  while (!text.empty()) {
    const auto space = text.find(' ');
    std::size_t length = 0;
    // The length covers the whole record: its digits, the space and the newline. In "12
    // path=abc\n" the space is at 2, so the record is the 12 - 2 - 2 = 8 characters "path=abc". A
    // length of at most space + 1 would make that subtraction wrap. A malformed record ends the
    // reading, and values found before it are kept.
    if (space == std::string_view::npos ||
        std::from_chars(text.data(), text.data() + space, length).ec != std::errc{} || length <= space + 1 ||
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

// Creates entries below root_, one add() per header. The reader is held by reference and must
// outlive it.
class Extractor {
 public:
  Extractor(fs::path root, GzipReader& reader) : root_(std::move(root)), reader_(reader) {}

  // Creates the entry; a file's `size` bytes of content (and their padding) are read from the stream.
  std::expected<void, std::string> add(char type, const std::string& name, const std::string& link_target,
                                       std::uint32_t mode, std::uint64_t size) {
    auto path = entry_path(name);
    if (!path) return std::unexpected(path.error());
    // The entry for the folder itself creates nothing, but its content must still be consumed.
    if (path->empty()) return skip_content(size);
    // Nothing may be written through a link: the kernel would follow it wherever it points.
    for (fs::path prefix; const auto& part : path->parent_path()) {
      prefix /= part;
      if (links_.contains(prefix))
        return std::unexpected("the package has an entry inside a link: \"" + name + "\"");
    }
    // A folder may be listed more than once, so type '5' is not recorded in used_; every other
    // name may appear once. A name that is already a link is refused for folders too.
    if (links_.contains(*path) || (type != '5' && !used_.insert(*path).second))
      return std::unexpected("the package has two entries named \"" + name + "\"");
    const fs::path target = root_ / *path;
    // Folders the archive does not list are made as they are needed.
    std::error_code ec;
    // Runs after the link check above, so no parent folder is created through a link from the
    // archive.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
    switch (type) {
      case '5':
        if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno_text("cannot create", target));
        // EEXIST may stand for a file or a link. lstat does not follow links, so only a real
        // folder passes.
        if (struct stat st{}; ::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return std::unexpected("the package has two entries named \"" + name + "\"");
        return skip_content(size);
      case '2':
        if (!link_stays_inside(link_target))
          return std::unexpected("the package has a link that leads outside the program folder: \"" + name +
                                 "\" -> \"" + link_target + "\"");
        if (::symlink(link_target.c_str(), target.c_str()) != 0) return std::unexpected(errno_text("cannot create", target));
        // From here on, entries below this path or with the same name are refused.
        links_.insert(*path);
        return skip_content(size);
      case '0':
      case '\0':
        return write_file(target, mode, size);
      // Hard links, devices and pipes end here, as does any type not listed above.
      default:
        return std::unexpected("the package has an entry of a kind the updater does not install: \"" + name + "\"");
    }
  }

  std::expected<void, std::string> skip_content(std::uint64_t size) { return reader_.skip(padded(size)); }

  // Rounds up to whole tar blocks: 0 stays 0, 1 gives 512, 512 stays 512 and 513 gives 1024.
  static std::uint64_t padded(std::uint64_t size) { return (size + 511) / 512 * 512; }

 private:
  std::expected<void, std::string> write_file(const fs::path& target, std::uint32_t mode, std::uint64_t size) {
    // O_EXCL refuses a name that already exists, and O_NOFOLLOW a link in its place. Of the
    // archive's mode only the execute bits matter: any of them gives 0755, none 0644, before the
    // umask.
    base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode & 0111) != 0 ? 0755 : 0644));
    if (fd.get() < 0) return std::unexpected(errno_text("cannot create", target));
    // Two counters run side by side because padding is read but not written. For 700 bytes, 1024
    // are read in one step, 700 are kept and the last 324 dropped.
    std::uint64_t left = padded(size);
    std::uint64_t content_left = size;
    while (left > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
      if (auto ok = reader_.read_exact(std::span(buffer_).first(step), "the package is truncated"); !ok) return ok;
      const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(content_left, step));
      // write may take fewer bytes than offered, so the rest is sent again from where it stopped.
      for (std::size_t written = 0; written < keep;) {
        const ssize_t n = ::write(fd.get(), buffer_.data() + written, keep - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(errno_text("cannot write", target));
        written += static_cast<std::size_t>(n);
      }
      content_left -= keep;
      left -= step;
    }
    // Errors of delayed writes may show up only in fsync or close, so both must succeed before the
    // file counts as written.
    if (::fsync(fd.get()) != 0 || !fd.close()) return std::unexpected(errno_text("cannot write", target));
    return {};
  }

  fs::path root_;
  GzipReader& reader_;
  std::set<fs::path> links_;
  std::set<fs::path> used_;
  std::array<std::uint8_t, 256 << 10> buffer_{};
};

std::expected<std::string, std::string> read_record(GzipReader& reader, std::uint64_t size) {
  // The size comes from the header, so it is checked before memory is reserved for it.
  if (size > kMaxRecordBytes) return std::unexpected("the package has an entry name longer than its limit");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Extractor::padded(size)));
  if (auto ok = reader.read_exact(bytes, "the package is truncated"); !ok) return std::unexpected(ok.error());
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

std::expected<void, std::string> extract_tar_gz(const fs::path& package_file, const fs::path& destination,
                                                std::uint64_t max_unpacked_bytes) {
  base::UniqueFd fd(::open(package_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_text("cannot open", package_file));
  // The reader uses fd and the extractor uses the reader. Declared in this order, they are
  // destroyed in reverse, each before what it depends on.
  GzipReader reader(fd.get(), max_unpacked_bytes);
  auto extractor = std::make_unique<Extractor>(destination, reader);
  std::optional<std::string> long_name, long_link;
  std::array<std::uint8_t, 512> block{};
  for (;;) {
    auto n = reader.read(block);
    if (!n) return std::unexpected(n.error());
    if (*n != block.size()) return std::unexpected("the package is truncated");
    const std::span<const std::uint8_t> header(block);
    // One block of zeros is taken as the end of the archive. A stream that stops without one is
    // reported as truncated.
    if (std::ranges::all_of(header, [](std::uint8_t b) { return b == 0; })) return {};
    unsigned checksum = 0;
    // The checksum field counts as eight spaces, because its own value was not known when the sum
    // was made; those bytes add 8 * 32 = 256.
    for (std::size_t i = 0; i < 512; ++i) checksum += (i >= 148 && i < 156) ? ' ' : header[i];
    const auto stored = octal(header.subspan(148, 8));
    if (!stored || *stored != checksum) return std::unexpected("the package is not a valid tar archive");
    const auto size = octal(header.subspan(124, 12));
    const auto mode = octal(header.subspan(100, 8));
    if (!size || !mode) return std::unexpected("the package is not a valid tar archive");
    // Refuses an oversized entry from its header alone, before a file is created or its size is
    // rounded up.
    if (*size > max_unpacked_bytes) return std::unexpected("the package unpacks to more than its limit");
    const char type = static_cast<char>(header[156]);

    if (type == 'x' || type == 'L' || type == 'K') {  // pax, GNU long name, GNU long link target
      auto record = read_record(reader, *size);
      if (!record) return std::unexpected(record.error());
      // Both kinds of record set the same two variables, so the later one wins. They are kept
      // across `continue` until the next real entry takes them.
      if (type == 'x') read_pax(*record, long_name, long_link);
      else (type == 'L' ? long_name : long_link) = record->substr(0, record->find('\0'));
      continue;
    }
    if (type == 'g') {  // pax global header: nothing we use
      if (auto skipped = extractor->skip_content(*size); !skipped) return skipped;
      continue;
    }
    std::string name = field_text(header.subspan(0, 100));
    // The ustar format splits long paths: prefix "a/b" and name "c.txt" give "a/b/c.txt".
    if (const std::string prefix = field_text(header.subspan(345, 155));
        std::memcmp(header.data() + 257, "ustar", 5) == 0 && !prefix.empty())
      name = prefix + "/" + name;
    // Replaces the joined name as a whole. The exchange empties the variable, so the long name
    // applies to this entry only.
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link = field_text(header.subspan(157, 100));
    if (long_link) link = *std::exchange(long_link, std::nullopt);
    if (auto added = extractor->add(type, name, link, static_cast<std::uint32_t>(*mode), *size); !added) return added;
  }
}

}  // namespace ulmaren_lib::core_shell::updater
