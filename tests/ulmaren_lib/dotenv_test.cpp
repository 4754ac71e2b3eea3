#include "dotenv.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/folders.hpp"
#include "temp_folder.hpp"

namespace ulmaren_lib::dotenv {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

TEST(Dotenv, ParsesLinesUntilTheFirstBadOne) {
  struct Case {
    const char* text;
    std::vector<Entry> want;
  };
  const Case cases[] = {
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"\xEF\xBB\xBF"
       "A=1",
       {{"A", "1"}}},  // a byte-order mark is skipped
      {"# comment\n\n  \nexport A=1\r\nB=\n", {{"A", "1"}, {"B", ""}}},
      {"A='x # y'\nB=\"a\\n\\\"b\\\"\" # c\nC=d #e", {{"A", "x # y"}, {"B", "a\n\"b\""}, {"C", "d"}}},
      {"A=1\nnot a line\nB=2", {{"A", "1"}}},       // a bad line ends the loading
      {"A=1\n1X=2\nB=3", {{"A", "1"}}},             // so does a bad name
      {"A=\"open\nB=2", {}},                        // and an unclosed quote
      {"A=1\nB='x' trailing\nC=3", {{"A", "1"}}},  // text after a closing quote
      {"URL=https://h/x?a=b", {{"URL", "https://h/x?a=b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(Dotenv, LoadsIntoTheEnvironmentWithoutOverridingSetVariables) {
  TempFolder folder("dotenv");
  std::ofstream(folder.path / ".env") << "ULMAREN_TEST_SET=from file\nULMAREN_TEST_NEW=new\nbad line\nULMAREN_TEST_LATE=x\n";
  ScopedEnv set("ULMAREN_TEST_SET", "from environment");
  ScopedEnv fresh("ULMAREN_TEST_NEW", nullptr);
  ScopedEnv late("ULMAREN_TEST_LATE", nullptr);
  load_from(folder.path);
  EXPECT_STREQ(std::getenv("ULMAREN_TEST_SET"), "from environment");
  EXPECT_STREQ(std::getenv("ULMAREN_TEST_NEW"), "new");
  EXPECT_EQ(std::getenv("ULMAREN_TEST_LATE"), nullptr);
  load_from(folder.path / "missing");  // a missing file is ignored
}

TEST(Dotenv, AFileInTheWorkingFolderOrAboveIsNotRead) {
  // A file planted where the program is started (or in any folder above) must not steer it.
  TempFolder folder("dotenv-cwd");
  std::filesystem::create_directories(folder.path / "below");
  std::ofstream(folder.path / ".env") << "ULMAREN_TEST_PLANTED=parent\n";
  std::ofstream(folder.path / "below" / ".env") << "ULMAREN_TEST_PLANTED=cwd\n";
  ScopedEnv planted("ULMAREN_TEST_PLANTED", nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path / "below");
  load();
  std::filesystem::current_path(previous);
  EXPECT_EQ(std::getenv("ULMAREN_TEST_PLANTED"), nullptr);
  ASSERT_TRUE(platform::executable_dir());
  EXPECT_FALSE(std::filesystem::exists(*platform::executable_dir() / ".env"));
}

}  // namespace
}  // namespace ulmaren_lib::dotenv
