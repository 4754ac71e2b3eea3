#pragma once
// Crops wider than the recogniser reads in one run (`widest_piece`) go to it as pieces
// (utils/line_columns), each in a slot of its own after the image's crop slots; their texts are joined
// back into the slot of the line they came from.
#include <cstddef>
#include <vector>

#include "ocr_engine/pipeline/stages/recognition_grouping.hpp"
#include "ocr_engine/predictors/text_rec.hpp"

namespace vorn_ocr::pipeline::stages {

// The pieces of one wide line: their slots, left to right, and whether a word space precedes each.
struct WideLine {
  std::size_t region_index = 0;
  std::vector<std::size_t> piece_slots;
  std::vector<bool> space_before;
};

struct PiecedCrops {
  std::vector<IndexedCrop> crops;  // the narrow crops unchanged, then the pieces of the wide ones
  std::vector<WideLine> wide_lines;
  std::size_t slot_count = 0;      // the image's slots plus one per piece
};

// `slot_count`: the image's crop slots; pieces take the slots from there on.
[[nodiscard]] PiecedCrops split_wide_crops(std::vector<IndexedCrop> crops, std::size_t slot_count,
                                           const TextRecognizer& recognizer);

// Moves each wide line's piece texts, joined with a space at word spaces where `space_fits` takes
// one as clear evidence (none in a script without spaces or beside its punctuation), into its own slot (score: the lowest of its pieces) and
// drops the piece slots, leaving `texts` and `scores` with one entry per crop slot of the image.
void join_wide_lines(const PiecedCrops& pieced, std::size_t slot_count, std::vector<predictors::SharedString>& texts,
                     std::vector<float>& scores);

}  // namespace vorn_ocr::pipeline::stages
