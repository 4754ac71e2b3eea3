#pragma once
// Joins the OCR adapter's text lines into translation groups: blocks that are translated as one entry
// and drawn as one box. Boxes are gathered into visual lines by their vertical centres, each line is
// ordered left to right and cut at large gaps, and each piece becomes a group (in subtitle mode all
// pieces of the frame make one group). Pure computations on values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ocr/vorn_ocr.hpp"

namespace ulmaren_lib::core::translation_groups {

using ocr::vorn_ocr::OcrBox;

// Indices of boxes in the adapter's list.
using IndexList = std::vector<std::uint64_t>;

struct TranslationGroup {
  std::uint64_t id = 0;  // running number within one result, from 0 in output order
  std::int32_t x = 0;    // union of the member boxes, frame pixels
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::string text;                            // member texts in member order, joined with one space
  std::optional<std::string> translated_text;  // absent until the translation step fills it
  IndexList word_indices;                      // member box indices, in member order

  // Compact JSON with the members in declaration order; "translated_text" is null while absent.
  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const TranslationGroup&, const TranslationGroup&) = default;
};

// A JSON array of serialized groups, without whitespace.
[[nodiscard]] std::string serialize_translation_groups(std::span<const TranslationGroup> groups);

// Groups in output order (lines top to bottom, within a line left to right), every translation absent.
[[nodiscard]] std::vector<TranslationGroup> build_translation_groups(std::span<const OcrBox> boxes,
                                                                     bool subtitle_mode);

// One group per index list, with id = its position. Indices outside `boxes` are ignored.
[[nodiscard]] std::vector<TranslationGroup> assemble_translation_groups(std::span<const IndexList> index_lists,
                                                                        std::span<const OcrBox> boxes);

// The lists concatenated in order.
[[nodiscard]] IndexList flatten_index_lists(std::span<const IndexList> index_lists);

// Copies of the texts of the groups at `positions`, in the order of the positions. Positions outside
// `groups` are skipped.
[[nodiscard]] std::vector<std::string> collect_group_texts(std::span<const TranslationGroup> groups,
                                                           std::span<const std::size_t> positions);

// Deep copy.
[[nodiscard]] std::vector<TranslationGroup> clone_translation_groups(std::span<const TranslationGroup> groups);

}  // namespace ulmaren_lib::core::translation_groups
