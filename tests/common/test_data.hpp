#pragma once
// Where tests find their data, and text rendered into images for OCR tests.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"

namespace test_support {

// Models and dictionary as installed (original file names).
std::filesystem::path models_dir();
// Tiny ONNX models generated at build time.
std::filesystem::path fixtures_dir();
// The program's resources/ folder (names the OCR adapter opens).
std::filesystem::path resources_dir();

struct TextLine {
  std::string text;  // UTF-8
  int x = 0;         // left edge of the pen
  int baseline = 0;  // y of the baseline
  int pixel_size = 32;
  // Font file; empty: DejaVu Sans. A bitmap font (PCF) is drawn from its strike of `pixel_size`.
  std::string font = {};
};

// Ink box of one rendered line, in image pixels (x1, y1 exclusive).
struct InkBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Rendered {
  base::RgbImage image;
  std::vector<InkBox> ink;  // one per line
};

// Renders dark text (DejaVu Sans unless a line names its font) on a light background.
Rendered render_text(std::uint32_t width, std::uint32_t height, std::span<const TextLine> lines,
                     std::uint8_t ink = 0, std::uint8_t paper = 255);

// RGBA bytes of an RGB image (alpha 255).
std::vector<std::uint8_t> to_rgba(const base::RgbImage& image);

// Writes an RGB image as a binary PPM, for looking at a failing case.
void write_ppm(const base::RgbImage& image, const std::filesystem::path& path);

}  // namespace test_support
