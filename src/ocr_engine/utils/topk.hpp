#pragma once
// Best classes of classifier score rows.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn_ocr::utils {

// Class index to label.
using LabelMap = std::unordered_map<std::size_t, std::string>;

struct TopkResult {
  std::vector<std::vector<std::size_t>> indexes;  // per row, best first
  std::vector<std::vector<float>> scores;         // per row, same order as `indexes`
  // Present when a label map was given and there was at least one row.
  std::optional<std::vector<std::vector<std::string>>> class_names;
};

// Keeps the min(k, C) highest scores of every row, highest first; equal scores keep ascending class
// index, and a NaN score is neither above nor below another. Labels missing from the map read
// "Unknown(<index>)". Fails with "k must be greater than 0" or, for an empty row,
// "Empty prediction vector".
[[nodiscard]] std::expected<TopkResult, std::string> topk(const std::vector<std::vector<float>>& rows, std::size_t k,
                                                          const LabelMap* labels);

// The class indices of `scores` ordered by descending score, stable. Written by hand: "a before b
// when a > b" is no strict weak ordering once NaN is involved, which std::sort and std::stable_sort
// require. A merge only takes from the right run when its score is strictly greater, so any input,
// NaN included, gives a well-defined permutation.
[[nodiscard]] std::vector<std::size_t> stable_descending_order(const std::vector<float>& scores);

}  // namespace vorn_ocr::utils
