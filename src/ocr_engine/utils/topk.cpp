/*
 * Ranks class scores row by row and keeps the best k, with labels if a map is given. The sort
 * moves indices and leaves the scores in place, so topk reads scores and names through one shared
 * order and the result lists stay aligned. An empty row fails the whole call, and results gathered
 * from earlier rows are dropped.
 */
#include "ocr_engine/utils/topk.hpp"

#include <algorithm>
#include <numeric>

#include "base/format.hpp"

namespace vorn_ocr::utils {

std::vector<std::size_t> stable_descending_order(const std::vector<float>& scores) {
  const std::size_t n = scores.size();
  std::vector<std::size_t> order(n);
  // Starting from ascending indices is what makes equal scores come out in class order: {0.2, 0.9,
  // 0.9} gives 1, 2, 0.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::size_t> buffer(n);
  // Bottom-up merge sort: runs of `width` are merged pairwise until one run remains.
  for (std::size_t width = 1; width < n; width *= 2) {
    // The caps at n handle a short tail: with n = 5 and width 2, the run at 4 has an empty right
    // side and is just copied.
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t left = lo;
      std::size_t right = mid;
      std::size_t out = lo;
      while (left < mid && right < hi) {
        // Only a strictly greater right element overtakes: ties (and NaN) keep the left one first.
        if (scores[order[right]] > scores[order[left]]) {
          buffer[out++] = order[right++];
        } else {
          buffer[out++] = order[left++];
        }
      }
      while (left < mid) buffer[out++] = order[left++];
      while (right < hi) buffer[out++] = order[right++];
    }
    // After the swap `order` holds the newest pass and `buffer` is scratch again.
    order.swap(buffer);
  }
  return order;
}

std::expected<TopkResult, std::string> topk(const std::vector<std::vector<float>>& rows, std::size_t k,
                                            const LabelMap* labels) {
  if (k == 0) return std::unexpected(std::string("k must be greater than 0"));
  TopkResult result;
  if (rows.empty()) return result;
  if (labels != nullptr) result.class_names.emplace();
  result.indexes.reserve(rows.size());
  result.scores.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.empty()) return std::unexpected(std::string("Empty prediction vector"));
    std::vector<std::size_t> order = stable_descending_order(row);
    order.resize(std::min(k, order.size()));
    std::vector<float> kept_scores;
    kept_scores.reserve(order.size());
    for (const std::size_t index : order) kept_scores.push_back(row[index]);
    if (result.class_names) {
      std::vector<std::string> names;
      names.reserve(order.size());
      for (const std::size_t index : order) {
        const auto it = labels->find(index);
        names.push_back(it != labels->end() ? it->second : base::format("Unknown({})", index));
      }
      result.class_names->push_back(std::move(names));
    }
    // Moved last, because the score and name loops above still read it.
    result.indexes.push_back(std::move(order));
    result.scores.push_back(std::move(kept_scores));
  }
  return result;
}

}  // namespace vorn_ocr::utils
