#pragma once
// A whole file as bytes, for the pages and their truth.
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench::accuracy {

inline std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace bench::accuracy
