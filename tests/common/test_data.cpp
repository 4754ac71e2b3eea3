/*
 * Gives tests their data folders and images of drawn text. A folder comes from an environment
 * variable if that is set, else from the fallback path compiled in. render_text opens one FreeType
 * library per call, takes the lines in order, decodes their UTF-8 and blends the glyphs into one
 * RGB image, noting for each line the box of pixels it touched. to_rgba and write_ppm then turn an
 * image into raw bytes or a file.
 */
#include "common/test_data.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace test_support {
namespace {

std::filesystem::path from_env_or(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset, so the result is not an empty path.
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return fallback;
}

// Decodes one UTF-8 code point; invalid bytes come out as U+FFFD.
char32_t next_code_point(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  // A stray continuation byte or a sequence cut off by the end of the text uses up one byte, so
  // callers looping on i still move forward.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload: C3 A9 has extra 1, so C3 & 1F = 3, then (3 << 6) | 29
  // hex gives E9 hex.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

std::filesystem::path models_dir() { return from_env_or("ULMAREN_MODELS_DIR", ULMAREN_MODELS_DIR); }
std::filesystem::path fixtures_dir() { return from_env_or("ULMAREN_FIXTURES_DIR", ULMAREN_FIXTURES_DIR); }
std::filesystem::path resources_dir() { return from_env_or("ULMAREN_RESOURCES_DIR", ULMAREN_RESOURCES_DIR); }

Rendered render_text(std::uint32_t width, std::uint32_t height, std::span<const TextLine> lines, std::uint8_t ink,
                     std::uint8_t paper) {
  Rendered out;
  out.image = base::RgbImage(width, height);
  std::ranges::fill(out.image.bytes(), paper);

  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType init failed");
  FT_Face face = nullptr;
  std::string face_file;
  for (const auto& line : lines) {
    const std::string file = line.font.empty() ? "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" : line.font;
    // Consecutive lines with the same font share one open face; the size is still set per line.
    if (face == nullptr || file != face_file) {
      if (face != nullptr) FT_Done_Face(face);
      face = nullptr;
      if (FT_New_Face(library, file.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(library);
        throw std::runtime_error(file + " not found (fonts-dejavu-core, xfonts-base)");
      }
      face_file = file;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(line.pixel_size));
    // The box starts inside out so the first inked pixel sets all four sides; a line that draws
    // nothing keeps these extremes.
    InkBox box{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
               std::numeric_limits<int>::min()};
    int pen_x = line.x;
    for (std::size_t i = 0; i < line.text.size();) {
      const char32_t cp = next_code_point(line.text, i);
      // The index has already moved on, so skipping a glyph cannot loop forever; the pen stays
      // put.
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot glyph = face->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      const int left = pen_x + glyph->bitmap_left;
      // bitmap_top counts upwards from the baseline while image rows count downwards, hence the
      // subtraction.
      const int top = line.baseline - glyph->bitmap_top;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const int x = left + static_cast<int>(col);
          const int y = top + static_cast<int>(row);
          const unsigned char* bits = bitmap.buffer + row * static_cast<unsigned>(bitmap.pitch);
          // Mono bitmaps pack eight pixels per byte, leftmost in the high bit: column 10 is byte 1
          // shifted right by 5.
          const unsigned coverage = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                        ? ((bits[col / 8] >> (7 - col % 8)) & 1u) * 255u
                                        : bits[col];
          if (coverage == 0 || x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) {
            continue;
          }
          std::uint8_t* px = out.image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
          for (int c = 0; c < 3; ++c) {
            // Linear blend: ink 0 on paper 255 at coverage 128 gives 255 * 127 / 255 = 127.
            px[c] = static_cast<std::uint8_t>((ink * coverage + px[c] * (255 - coverage)) / 255);
          }
          box.x0 = std::min(box.x0, x);
          box.y0 = std::min(box.y0, y);
          box.x1 = std::max(box.x1, x + 1);
          box.y1 = std::max(box.y1, y + 1);
        }
      }
      // The advance is in 1/64 pixel, so 640 moves the pen by 10.
      pen_x += static_cast<int>(glyph->advance.x >> 6);
    }
    out.ink.push_back(box);
  }
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return out;
}

std::vector<std::uint8_t> to_rgba(const base::RgbImage& image) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{image.width()} * image.height() * 4);
  const auto bytes = image.bytes();
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    rgba.insert(rgba.end(), {bytes[i], bytes[i + 1], bytes[i + 2], 255});
  }
  return rgba;
}

void write_ppm(const base::RgbImage& image, const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << image.width() << ' ' << image.height() << "\n255\n";
  file.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.bytes().size()));
}

}  // namespace test_support
