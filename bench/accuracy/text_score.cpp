/*
 * Compares read boxes with truth lines and counts character errors. score_page first gives each
 * box an owner line by overlap, then merges lines that share a box with a union-find over line
 * indexes, and last joins each group's texts in reading order and aligns them. The merging has to
 * be complete before lines and boxes are sorted into groups, since a later merge would change a
 * group's root.
 */
#include "bench/accuracy/text_score.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace bench::accuracy {
namespace {

// The lead byte gives the length and the following bytes add six bits each: E4 B8 AD gives 0x4,
// 0x138, then 0x4E2D. The bound on i + k stops a sequence cut off at the end from reading past the
// text.
std::u32string decode(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Includes the ideographic space (0x3000) and the no-break space (0xA0), so these compare equal to
// a plain blank.
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x3000 || c == 0xA0; }

std::u32string normalized(const std::string& text) {
  std::u32string out;
  for (const char32_t c : decode(text)) {
    if (is_space(c)) {
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
    } else {
      out.push_back(c);
    }
  }
  // Runs were already collapsed, so at most one blank is left at the end.
  if (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

float overlap(const TruthLine& line, const ReadBox& box) {
  const float w = std::min(line.x1, box.x1) - std::max(line.x0, box.x0);
  const float h = std::min(line.y1, box.y1) - std::max(line.y0, box.y0);
  return w > 0 && h > 0 ? w * h : 0.0f;
}

}  // namespace

// Sums counts, not rates, so error_rate over several pages weighs each by its length.
PageScore& PageScore::operator+=(const PageScore& other) {
  truth_chars += other.truth_chars;
  errors += other.errors;
  lines += other.lines;
  exact_lines += other.exact_lines;
  truth_spaces += other.truth_spaces;
  lost_spaces += other.lost_spaces;
  cut_lines += other.cut_lines;
  long_chars += other.long_chars;
  long_errors += other.long_errors;
  long_lines += other.long_lines;
  misses.insert(misses.end(), other.misses.begin(), other.misses.end());
  return *this;
}

Alignment align(const std::u32string& truth, const std::u32string& read) {
  const std::size_t n = truth.size(), m = read.size();
  // cost[i][j]: distance of truth[0, i) to read[0, j); kept whole for the trace back.
  std::vector<std::vector<std::size_t>> cost(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) cost[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) cost[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (truth[i - 1] == read[j - 1] ? 0 : 1)});
    }
  }
  Alignment out{cost[n][m], 0};
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    // Walks back from the end, trying match or substitution first, then deletion, then insertion.
    // Truth "a b" read as "ab" has distance 1 and one lost space; a blank read as another
    // character is a substitution and isn't counted as lost.
    if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (truth[i - 1] == read[j - 1] ? 0 : 1)) {
      --i;
      --j;
    } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
      if (truth[i - 1] == U' ') ++out.lost_spaces;
      --i;
    } else {
      --j;
    }
  }
  return out;
}

namespace {

// Orders boxes for reading: rows top to bottom (a box whose vertical middle lies within the row's
// first box starts no new row), each row left to right.
template <class Box>
std::vector<const Box*> reading_order(std::vector<const Box*> boxes) {
  std::ranges::sort(boxes, {}, [](const Box* b) { return b->y0 + b->y1; });
  std::vector<const Box*> out;
  for (std::size_t start = 0; start < boxes.size();) {
    // A first box from y 10 to 30 takes in a box with its middle at 25; one with its middle at 30
    // starts the next row.
    std::size_t end = start + 1;
    while (end < boxes.size() && (boxes[end]->y0 + boxes[end]->y1) / 2 < boxes[start]->y1) ++end;
    std::vector<const Box*> row(boxes.begin() + static_cast<std::ptrdiff_t>(start),
                                boxes.begin() + static_cast<std::ptrdiff_t>(end));
    std::ranges::sort(row, {}, [](const Box* b) { return b->x0; });
    out.insert(out.end(), row.begin(), row.end());
    start = end;
  }
  return out;
}

template <class Box>
std::string joined(const std::vector<const Box*>& boxes) {
  std::string text;
  for (const Box* box : boxes) text += (text.empty() ? "" : " ") + box->text;
  return text;
}

// Root of i's group; each step also points the entry at its grandparent, which shortens later
// walks.
std::size_t find(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

PageScore score_page(const std::vector<TruthLine>& truth, const std::vector<ReadBox>& read, float width,
                     float height) {
  // Truth lines that one box covers (for instance menu items a detector joins into one line) are
  // scored as one line, their texts joined with a space.
  std::vector<std::size_t> parent(truth.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  // truth.size() stands for "no owner".
  std::vector<std::size_t> owner(read.size(), truth.size());
  PageScore score;
  std::vector<bool> cut(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    cut[i] = truth[i].x0 < 0 || truth[i].y0 < 0 || truth[i].x1 > width || truth[i].y1 > height;
    if (cut[i]) score.cut_lines += 1;
  }
  for (std::size_t b = 0; b < read.size(); ++b) {
    float best_area = 0.0f;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      const float area = overlap(truth[i], read[b]);
      // Strictly greater, so the first of equally overlapped lines owns the box.
      if (area > best_area) {
        best_area = area;
        owner[b] = i;
      }
    }
    if (owner[b] == truth.size()) {
      // Stray characters add errors but no truth_chars, so the error rate can exceed 1.
      score.errors += normalized(read[b].text).size();
      continue;
    }
    if (cut[owner[b]]) continue;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      const float own = (truth[i].x1 - truth[i].x0) * (truth[i].y1 - truth[i].y0);
      // With an area of 2000, a line joins the owner's group from 1000 covered. Cut lines are kept
      // out, and so are lines without area, which would otherwise pass with 0 >= 0.
      if (!cut[i] && own > 0 && overlap(truth[i], read[b]) >= 0.5f * own) parent[find(parent, i)] = find(parent, owner[b]);
    }
  }
  std::vector<std::vector<const TruthLine*>> group_lines(truth.size());
  std::vector<std::vector<const ReadBox*>> group_boxes(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (!cut[i]) group_lines[find(parent, i)].push_back(&truth[i]);
  }
  for (std::size_t b = 0; b < read.size(); ++b) {
    if (owner[b] != truth.size()) group_boxes[find(parent, owner[b])].push_back(&read[b]);
  }
  for (std::size_t g = 0; g < truth.size(); ++g) {
    // Empty for lines merged into another root and for cut lines, so boxes owned by a cut line go
    // unscored.
    if (group_lines[g].empty()) continue;
    const std::string expected = joined(reading_order(group_lines[g]));
    // A group without boxes reads as empty text: all its characters become errors and it is listed
    // as a miss.
    const std::string reading = joined(reading_order(group_boxes[g]));
    const std::u32string want = normalized(expected);
    const std::u32string got = normalized(reading);
    const Alignment a = align(want, got);
    score.truth_chars += want.size();
    score.errors += a.distance;
    score.lines += 1;
    if (want.size() >= kLongLine) {
      score.long_lines += 1;
      score.long_chars += want.size();
      score.long_errors += a.distance;
    }
    score.truth_spaces += static_cast<std::size_t>(std::ranges::count(want, U' '));
    score.lost_spaces += a.lost_spaces;
    if (a.distance == 0) {
      score.exact_lines += 1;
    } else {
      // Keeps the texts as joined, before white space is normalized.
      score.misses.push_back({expected, reading});
    }
  }
  return score;
}

}  // namespace bench::accuracy
