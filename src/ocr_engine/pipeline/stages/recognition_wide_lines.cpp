/*
 * Splits crops that are too wide into pieces before recognition and merges the piece results
 * afterwards. Splitting gives each piece a new slot number past the image's own slots and records
 * those numbers per line. Joining looks up texts and scores by these numbers, so both lists must
 * be filled by slot between the two calls.
 */
#include "ocr_engine/pipeline/stages/recognition_wide_lines.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "ocr_engine/processors/spacing.hpp"
#include "ocr_engine/utils/line_columns.hpp"
#include "ocr_engine/utils/transform.hpp"

namespace vorn_ocr::pipeline::stages {
PiecedCrops split_wide_crops(std::vector<IndexedCrop> crops, std::size_t slot_count, const TextRecognizer& recognizer) {
  PiecedCrops out;
  out.slot_count = slot_count;
  std::vector<IndexedCrop> pieces;
  for (auto& [region, image] : crops) {
    const std::uint32_t widest = recognizer.widest_piece(image.height());
    // A limit of 0 leaves the crop whole, as does a width equal to the limit.
    if (image.width() <= widest || widest == 0) {
      out.crops.emplace_back(region, std::move(image));
      continue;
    }
    WideLine line{region, {}, {}};
    for (const utils::LinePiece& piece : utils::split_line_columns(image, widest)) {
      // With 5 crop slots, a first wide line cut in three takes slots 5, 6 and 7, and the next
      // wide line starts at 8.
      line.piece_slots.push_back(out.slot_count++);
      line.space_before.push_back(piece.space_before);
      pieces.emplace_back(line.piece_slots.back(),
                          utils::copy_region(image, piece.x0, 0, piece.x1, image.height()));
    }
    out.wide_lines.push_back(std::move(line));
  }
  std::ranges::move(pieces, std::back_inserter(out.crops));
  return out;
}

void join_wide_lines(const PiecedCrops& pieced, std::size_t slot_count, std::vector<predictors::SharedString>& texts,
                     std::vector<float>& scores) {
  for (const WideLine& line : pieced.wide_lines) {
    std::string joined;
    std::optional<float> score;
    bool space = false;  // a word space before the next text; kept across an empty piece
    for (std::size_t k = 0; k < line.piece_slots.size(); ++k) {
      const std::size_t slot = line.piece_slots[k];
      if (slot >= texts.size() || slot >= scores.size()) continue;
      // Runs before the empty-text check, so a piece without text still lowers the line's score.
      score = std::min(score.value_or(scores[slot]), scores[slot]);
      // For pieces "ab", "" and "cd" with a space flagged only before the empty one, the flag
      // survives to "cd" and gives "ab cd" if `space_fits` agrees.
      space = space || line.space_before[k];
      if (!texts[slot] || texts[slot]->empty()) continue;
      if (space && !joined.empty() &&
          processors::space_fits(std::u32string(1, base::utf8::last_character(joined)),
                                 base::utf8::first_character(*texts[slot]), processors::SpaceEvidence::Clear)) {
        joined += ' ';
      }
      joined += *texts[slot];
      space = false;
    }
    if (line.region_index < texts.size() && line.region_index < scores.size()) {
      texts[line.region_index] = std::make_shared<const std::string>(std::move(joined));
      scores[line.region_index] = score.value_or(0.0f);
    }
  }
  // The minimum keeps `resize` from growing either list; it can only cut entries off the end.
  texts.resize(std::min(texts.size(), slot_count));
  scores.resize(std::min(scores.size(), slot_count));
}

}  // namespace vorn_ocr::pipeline::stages
