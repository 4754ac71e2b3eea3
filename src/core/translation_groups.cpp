/*
 * Turns OCR boxes into translation groups and groups into JSON. build_translation_groups has
 * gather_lines sort the boxes by vertical centre and collect them into lines, and split_line cut
 * each line at wide gaps. Up to that point boxes are handled as indices into the caller's list;
 * assemble_translation_groups then reads them to join texts and rectangles. The order in which
 * segments are appended becomes the order and the ids of the groups.
 */
#include "core/translation_groups.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/numeric.hpp"

namespace ulmaren_lib::core::translation_groups {

namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the output.
Json to_json(const TranslationGroup& group) {
  Json object = Json::object();
  object["id"] = group.id;
  object["x"] = group.x;
  object["y"] = group.y;
  object["w"] = group.w;
  object["h"] = group.h;
  object["text"] = group.text;
  object["translated_text"] = group.translated_text ? Json(*group.translated_text) : Json(nullptr);
  // Created before the loop so that a group without members gets [] and not a missing member.
  object["word_indices"] = Json::array();
  for (const std::uint64_t index : group.word_indices) object["word_indices"].push_back(index);
  return object;
}

// Compact, non-ASCII as UTF-8; bytes that are not UTF-8 become U+FFFD rather than failing the dump.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

float centre(const OcrBox& box) noexcept { return static_cast<float>(box.y) + 0.5F * static_cast<float>(box.h); }

// Step 2: walks boxes in centre order, keeping the running maximum height and mean centre of the line
// being built; a box joins when its centre lies within 0.6 of the larger height from that mean.
std::vector<IndexList> gather_lines(std::span<const OcrBox> boxes) {
  std::vector<float> centres(boxes.size());
  IndexList order(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    centres[i] = centre(boxes[i]);
    order[i] = i;
  }
  // Stable, so boxes with equal centres keep their input order and the result is repeatable.
  std::ranges::stable_sort(order, [&](std::uint64_t a, std::uint64_t b) { return centres[a] < centres[b]; });

  std::vector<IndexList> lines;
  float line_height = 0;
  float line_centre = 0;
  float members = 0;
  for (const std::uint64_t index : order) {
    const float h = static_cast<float>(boxes[index].h);
    const float c = centres[index];
    if (!lines.empty()) {
      const float larger = std::max(line_height, h);
      // Testing the newest line is enough because centres ascend. Take a line of height 20 centred
      // at 20: a box of height 10 at 30 is 10 away, within 12, and joins, moving the mean to 25.
      // The next such box at 38 is 13 away and starts a new line.
      if (0.6F * larger >= std::fabs(c - line_centre)) {
        line_centre = (line_centre * members + c) / (members + 1.0F);
        line_height = larger;
        members += 1.0F;
        lines.back().push_back(index);
        continue;
      }
    }
    lines.push_back({index});
    line_height = h;
    line_centre = c;
    members = 1.0F;
  }
  return lines;
}

// Step 3: orders a line left to right and cuts it where the gap to the previous box exceeds 2.5 times
// the larger of the two heights.
void split_line(IndexList line, std::span<const OcrBox> boxes, std::vector<IndexList>& segments) {
  std::ranges::stable_sort(line, [&](std::uint64_t a, std::uint64_t b) { return boxes[a].x < boxes[b].x; });
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i == 0) {
      segments.push_back({line[i]});
      continue;
    }
    const OcrBox& previous = boxes[line[i - 1]];
    const OcrBox& box = boxes[line[i]];
    // Widened so that boxes saturated at the 32-bit limits cannot overflow.
    const std::int64_t gap = std::int64_t{box.x} - (std::int64_t{previous.x} + std::int64_t{previous.w});
    const std::int32_t larger = std::max(previous.h, box.h);
    // Heights 10 and 12 allow a gap of 30: a box 30 pixels after the previous one stays, one at 31
    // starts a new segment. The gap is measured from the neighbour in x order, and is negative
    // when the two overlap.
    if (2.5F * static_cast<float>(larger) >= static_cast<float>(gap)) {
      segments.back().push_back(line[i]);
    } else {
      segments.push_back({line[i]});
    }
  }
}

}  // namespace

std::string TranslationGroup::serialize() const { return dump(to_json(*this)); }

std::string serialize_translation_groups(std::span<const TranslationGroup> groups) {
  Json array = Json::array();
  for (const TranslationGroup& group : groups) array.push_back(to_json(group));
  return dump(array);
}

std::vector<TranslationGroup> build_translation_groups(std::span<const OcrBox> boxes, bool subtitle_mode) {
  std::vector<IndexList> segments;
  for (IndexList& line : gather_lines(boxes)) split_line(std::move(line), boxes, segments);
  // Without boxes there are no segments, and the check keeps subtitle mode from producing one
  // empty group.
  if (subtitle_mode && !segments.empty()) {
    IndexList all = flatten_index_lists(segments);
    segments.clear();
    segments.push_back(std::move(all));
  }
  return assemble_translation_groups(segments, boxes);
}

std::vector<TranslationGroup> assemble_translation_groups(std::span<const IndexList> index_lists,
                                                          std::span<const OcrBox> boxes) {
  std::vector<TranslationGroup> groups;
  groups.reserve(index_lists.size());
  for (std::size_t i = 0; i < index_lists.size(); ++i) {
    TranslationGroup group;
    group.id = i;
    // Edges in 64 bits: a box saturated at the 32-bit limits must not overflow x + w.
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t right = std::numeric_limits<std::int64_t>::min();
    std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    for (const std::uint64_t index : index_lists[i]) {
      if (index >= boxes.size()) continue;
      const OcrBox& box = boxes[index];
      // Tests the member list, not the text: a first box with empty text still counts, so "" and
      // "a" give " a".
      if (!group.word_indices.empty()) group.text += ' ';
      group.text += box.text;
      group.word_indices.push_back(index);
      left = std::min<std::int64_t>(left, box.x);
      top = std::min<std::int64_t>(top, box.y);
      right = std::max(right, std::int64_t{box.x} + box.w);
      bottom = std::max(bottom, std::int64_t{box.y} + box.h);
    }
    // A list without usable indices still yields a group, with empty text and a zero rectangle, so
    // ids match list positions. Subtracting the untouched start values would overflow.
    if (!group.word_indices.empty()) {
      group.x = static_cast<std::int32_t>(left);
      group.y = static_cast<std::int32_t>(top);
      // Edges -10 and 35 give width 45; a span too wide for 32 bits is clamped.
      group.w = base::saturating_int_cast<std::int32_t>(right - left);
      group.h = base::saturating_int_cast<std::int32_t>(bottom - top);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

IndexList flatten_index_lists(std::span<const IndexList> index_lists) {
  IndexList all;
  for (const IndexList& list : index_lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

std::vector<std::string> collect_group_texts(std::span<const TranslationGroup> groups,
                                             std::span<const std::size_t> positions) {
  std::vector<std::string> texts;
  texts.reserve(positions.size());
  // A skipped position makes the result shorter than `positions`, so pairing by index holds only
  // when all of them are in range.
  for (const std::size_t position : positions) {
    if (position < groups.size()) texts.push_back(groups[position].text);
  }
  return texts;
}

std::vector<TranslationGroup> clone_translation_groups(std::span<const TranslationGroup> groups) {
  return {groups.begin(), groups.end()};
}

}  // namespace ulmaren_lib::core::translation_groups
