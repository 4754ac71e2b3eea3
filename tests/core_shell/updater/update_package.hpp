#pragma once
// Test fixtures for the updater: tar.gz packages built entry by entry (also entries no archiver would
// write), minisign key pairs and signatures made with Debian's minisign, and a program folder.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TarEntry {
  TarEntry(char t, std::string n, std::string c = "", std::string l = "", unsigned m = 0644)
      : type(t), name(std::move(n)), content(std::move(c)), link(std::move(l)), mode(m) {}
  char type;  // '0' file, '5' folder, '2' symbolic link, '1' hard link
  std::string name;
  std::string content;  // file content
  std::string link;     // link target
  unsigned mode;
};

inline void put_octal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  std::memcpy(field, text, width - 1);
}

inline Bytes tar(const std::vector<TarEntry>& entries) {
  Bytes out;
  for (const auto& e : entries) {
    std::uint8_t h[512] = {};
    std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    put_octal(h + 100, 8, e.mode);
    put_octal(h + 108, 8, 0);
    put_octal(h + 116, 8, 0);
    put_octal(h + 124, 12, e.type == '0' ? e.content.size() : 0);
    put_octal(h + 136, 12, 0);
    h[156] = static_cast<std::uint8_t>(e.type);
    std::memcpy(h + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    std::memcpy(h + 257, "ustar\0" "00", 8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (std::uint8_t b : h) sum += b;
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    out.insert(out.end(), h, h + 512);
    if (e.type == '0') {
      out.insert(out.end(), e.content.begin(), e.content.end());
      out.resize((out.size() + 511) / 512 * 512, 0);
    }
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

inline Bytes gzip(const Bytes& data) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  Bytes out(deflateBound(&s, data.size()) + 64);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline Bytes package(const std::vector<TarEntry>& entries) { return gzip(tar(entries)); }

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// A folder that is removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ulmaren-updater-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A minisign key pair made by Debian's minisign, without a password.
struct KeyPair {
  fs::path dir;
  explicit KeyPair(fs::path folder) : dir(std::move(folder)) {
    fs::create_directories(dir);
    const std::string command = "minisign -G -f -W -p " + (dir / "key.pub").string() + " -s " +
                                (dir / "key.sec").string() + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign -G failed (is minisign installed?)");
  }
  [[nodiscard]] std::string public_key_file() const { return read_text(dir / "key.pub"); }
  // The signature file of `data` ("-l": the legacy algorithm over the data itself); the trusted comment
  // names the package's version as the packaging script writes it.
  [[nodiscard]] std::string sign(const Bytes& data, bool legacy = false,
                                 const std::string& trusted_comment = "ulmaren 0.4.0 ulmaren-0.4.0-linux-x86_64.tar.gz") const {
    const fs::path file = dir / "package.tar.gz";
    write_bytes(file, data);
    const std::string command = std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + (dir / "key.sec").string() +
                                " -m " + file.string() + " -x " + (dir / "package.minisig").string() + " -t '" +
                                trusted_comment + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign -S failed");
    return read_text(dir / "package.minisig");
  }
};

}  // namespace updater_test
