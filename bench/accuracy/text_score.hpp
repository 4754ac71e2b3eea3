#pragma once
// Scores what the OCR read on a page against the page's visible text lines.
//
// Every recognised box goes to the truth line it overlaps most (none: its text counts as inserted
// characters); truth lines of which one box covers half or more are scored together as one line (a
// detector joins menu items a word apart). A line's text and its reading are its lines and boxes in
// reading order, joined with one space; both are compared with runs of white space collapsed to one
// space and trimmed. A truth line the screen's edge cuts (its box not wholly on the screenshot) is
// left out, and so are the boxes that go to it: what shows of it is a sliver no reader can be held to.
#include <cstddef>
#include <string>
#include <vector>

#include "bench/accuracy/page_render.hpp"

namespace bench::accuracy {

struct ReadBox {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct LineMiss {
  std::string truth;
  std::string read;
};

inline constexpr std::size_t kLongLine = 200;

struct PageScore {
  std::size_t truth_chars = 0;   // code points of the truth lines
  std::size_t errors = 0;        // edit distance summed over the lines, plus stray boxes' characters
  std::size_t lines = 0;
  std::size_t exact_lines = 0;
  std::size_t truth_spaces = 0;
  std::size_t lost_spaces = 0;   // spaces of the truth that the best alignment deletes
  std::size_t cut_lines = 0;     // truth lines left out because the screen's edge cuts them
  std::vector<LineMiss> misses;  // lines not read exactly
  // Lines of kLongLine code points or more, counted apart as well.
  std::size_t long_lines = 0;
  std::size_t long_chars = 0;
  std::size_t long_errors = 0;

  [[nodiscard]] double error_rate() const {
    return truth_chars == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(truth_chars);
  }
  PageScore& operator+=(const PageScore& other);
};

// `width` x `height`: the screenshot's size.
[[nodiscard]] PageScore score_page(const std::vector<TruthLine>& truth, const std::vector<ReadBox>& read, float width,
                                   float height);

// Edit distance over code points, and how many spaces of `truth` the alignment deletes.
struct Alignment {
  std::size_t distance = 0;
  std::size_t lost_spaces = 0;
};
[[nodiscard]] Alignment align(const std::u32string& truth, const std::u32string& read);

}  // namespace bench::accuracy
