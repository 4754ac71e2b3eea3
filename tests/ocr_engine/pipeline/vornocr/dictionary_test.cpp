/*
 * Pins how a character dictionary becomes a list of entries: first the line splitting on strings
 * in memory, then loading from real files, with the error for each kind of unreadable one, and
 * last the UTF-8 helpers. Blank lines stay as entries, so positions in the list follow positions
 * in the file.
 */
#include "ocr_engine/pipeline/vornocr/dictionary.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorn_ocr::pipeline::vornocr {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(DictionaryLines, FollowTheLineRules) {
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\n", {"a"}},
      {"", {}},
      {"\n", {""}},
      {"a\r", {"a\r"}},          // a CR without LF stays
      {"a\r\r\nb", {"a\r", "b"}},  // only the CR right before LF goes
      {" x \n\t", {" x ", "\t"}},  // nothing else is trimmed
      {"\xEF\xBB\xBF" "a\nb", {"a", "b"}},  // the byte-order mark is no entry content
      {"\xEF\xBB\xBF", {}},
      {"a\xEF\xBB\xBF\n", {"a\xEF\xBB\xBF"}},  // only a leading one is a mark
  };
  // PrintToString escapes control bytes, so a failing case shows its CR, LF or byte-order mark.
  for (const auto& c : cases) EXPECT_EQ(split_dictionary_lines(c.text), c.lines) << testing::PrintToString(c.text);
}

// Gives each test a directory named after the process id, so test processes running side by side
// do not share files, and removes it afterwards.
class DictionaryFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornocr_dict_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // Binary mode keeps CR LF as written. The temporary stream closes at the end of the statement,
    // so the bytes are in the file before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

TEST_F(DictionaryFile, LoadsEntriesInFileOrder) {
  const auto lines = load_character_dict(write("keys.txt", "\xE4\xB8\x80\r\nb\n\nc\n"));
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(*lines, (Lines{"\xE4\xB8\x80", "b", "", "c"}));
}

TEST_F(DictionaryFile, UnreadableFilesAreConfigurationErrors) {
  const fs::path missing = dir_ / "missing.txt";
  // Covers a missing file, a directory, invalid content and a path that is not valid UTF-8 itself;
  // the message for the last one leaves the path out.
  const struct {
    fs::path path;
    std::string message;
  } cases[] = {
      {missing, "configuration: Failed to load character dictionary from " + missing.string() +
                    ": No such file or directory"},
      {dir_, "configuration: Failed to load character dictionary from " + dir_.string() + ": Is a directory"},
      {write("latin1.txt", "caf\xE9\n"), "configuration: Failed to load character dictionary from " +
                                             (dir_ / "latin1.txt").string() + ": file is not valid UTF-8 text"},
      {dir_ / "bad\xFFname.txt", "configuration: Invalid character dictionary path"},
  };
  for (const auto& c : cases) {
    const auto lines = load_character_dict(c.path);
    ASSERT_FALSE(lines) << c.path;
    EXPECT_TRUE(lines.error().is<VORNOCRError::ConfigError>());
    EXPECT_EQ(lines.error().message(), c.message);
  }
}

TEST(Utf8Lossy, ReplacesEachIllFormedSubpart) {
  EXPECT_EQ(base::utf8::to_lossy("ok"), "ok");
  // The byte FF cannot occur in UTF-8, so it alone is replaced and the "b" after it survives.
  EXPECT_EQ(base::utf8::to_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(base::utf8::to_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_TRUE(base::utf8::is_valid("\xE4\xB8\x80"));
  // These bytes would encode U+D800, which UTF-8 does not allow although the bit pattern is well
  // formed.
  EXPECT_FALSE(base::utf8::is_valid("\xED\xA0\x80"));  // surrogate
}

}  // namespace
}  // namespace vorn_ocr::pipeline::vornocr
