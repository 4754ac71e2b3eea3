/*
 * Runs the tesseract program on an image and rebuilds text lines from its word table. The image
 * goes to a temporary PPM file, the table comes back as TSV, and words with the same block,
 * paragraph and line numbers are merged into one ReadBox. The work folder is removed on return,
 * after the table has been read.
 */
#include "bench/accuracy/tesseract_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "bench/accuracy/temp_dir.hpp"

namespace bench::accuracy {
namespace {

// Binary PPM: a short text header with the size and the largest sample value, then the raw RGB
// bytes.
void write_ppm(const base::RgbImage& image, const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << image.width() << ' ' << image.height() << "\n255\n";
  file.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.bytes().size()));
}

// Empty fields in the middle are kept, but an empty last one is dropped, so a row with no text has
// 11 fields and fails the caller's size test.
std::vector<std::string> tab_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// Tesseract writes a blank between the characters of Chinese words; the pages' text has none.
bool wide_script(const std::string& word, bool at_end) {
  if (word.empty()) return false;
  if (at_end) {
    std::size_t i = word.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) --i;
    // A lead byte of 0xE0 or more starts a sequence of three or four bytes, that is U+0800 and up.
    return static_cast<unsigned char>(word[i]) >= 0xE0;
  }
  return static_cast<unsigned char>(word[0]) >= 0xE0;
}

}  // namespace

std::expected<std::vector<ReadBox>, std::string> read_with_tesseract(const base::RgbImage& image,
                                                                     const std::string& language) {
  const TempDir work;
  if (work.path().empty()) return std::unexpected(std::string("cannot create a work folder"));
  const std::filesystem::path input = work.path() / "page.ppm";
  write_ppm(image, input);
  const std::filesystem::path output = work.path() / "read";
  // One thread: with OpenMP on a busy machine a page took minutes instead of seconds.
  const std::string command = "OMP_THREAD_LIMIT=1 tesseract " + shell_quoted(input.string()) + " " + shell_quoted(output.string()) +
                              " --psm 11 -l " + shell_quoted(language) + " tsv > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::unexpected("tesseract failed (tesseract-ocr installed?)");

  std::ifstream tsv(output.string() + ".tsv");
  if (!tsv) return std::unexpected(std::string("tesseract wrote no TSV"));
  // level page block paragraph line word left top width height confidence text
  std::map<std::tuple<int, int, int>, ReadBox> lines;
  std::string row;
  std::getline(tsv, row);  // header
  while (std::getline(tsv, row)) {
    const std::vector<std::string> f = tab_fields(row);
    // Level 5 rows are words; the lower levels describe pages, blocks, paragraphs and lines.
    if (f.size() < 12 || f[0] != "5") continue;
    const std::string& word = f[11];
    if (word.find_first_not_of(' ') == std::string::npos) continue;
    const float left = std::stof(f[6]), top = std::stof(f[7]);
    const float right = left + std::stof(f[8]), bottom = top + std::stof(f[9]);
    const auto key = std::make_tuple(std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]));
    auto [it, added] = lines.try_emplace(key, ReadBox{word, left, top, right, bottom});
    if (added) continue;
    ReadBox& line = it->second;
    // The blank is left out when the characters on both sides are wide: 中 and 文 give 中文, while OCR
    // and 文 give "OCR 文".
    if (!(wide_script(line.text, true) && wide_script(word, false))) line.text += ' ';
    line.text += word;
    line.x0 = std::min(line.x0, left);
    line.y0 = std::min(line.y0, top);
    line.x1 = std::max(line.x1, right);
    line.y1 = std::max(line.y1, bottom);
  }
  std::vector<ReadBox> out;
  // The map is ordered by its key, so lines come out by block, paragraph and line number.
  for (auto& [key, line] : lines) out.push_back(std::move(line));
  return out;
}

}  // namespace bench::accuracy
