#pragma once
// Tesseract 5 (Debian's tesseract-ocr) as a yardstick: the same screenshot read in sparse-text mode
// (--psm 11), its words joined into lines by Tesseract's own block, paragraph and line numbers.
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.hpp"
#include "bench/accuracy/text_score.hpp"

namespace bench::accuracy {

// `language`: Tesseract's language names, "eng" or "chi_sim+eng".
[[nodiscard]] std::expected<std::vector<ReadBox>, std::string> read_with_tesseract(const base::RgbImage& image,
                                                                                   const std::string& language);

}  // namespace bench::accuracy
