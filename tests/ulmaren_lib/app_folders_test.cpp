/*
 * Checks where the temp, webview and resources folders end up, and what happens when they cannot
 * be made. The environment decides the first two, so each test sets the variables it depends on
 * before it calls the code.
 */
#include "app_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/folders.hpp"
#include "temp_folder.hpp"

namespace ulmaren_lib {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

TEST(AppFolders, TempAndWebviewFoldersLiveInTheDataHome) {
  TempFolder folder("folders");
  ScopedEnv data("XDG_DATA_HOME", folder.path.c_str());
  ScopedEnv temp("TEMP", "/from/dotenv");
  ScopedEnv tmp("TMP", nullptr);
  ScopedEnv tmpdir("TMPDIR", nullptr);
  EXPECT_EQ(webview_data_dir(), folder.path / "ulmaren" / "webview");

  // TEMP already has a value here, so the loop below proves that the redirect replaces it as well
  // as filling in the two unset names.
  ASSERT_TRUE(redirect_temp_dir());
  const auto want = folder.path / "ulmaren" / "tmp";
  EXPECT_TRUE(std::filesystem::is_directory(want));
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) EXPECT_EQ(std::getenv(name), want.string()) << name;
  ASSERT_TRUE(redirect_temp_dir());  // an existing folder is fine
}

TEST(AppFolders, WithoutADataHomeTheTempFolderGoesUnderTheSystemOne) {
  ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(webview_data_dir(), std::nullopt);
  EXPECT_EQ(private_temp_dir(platform::data_home()),
            std::filesystem::temp_directory_path() / "ulmaren" / "tmp");
}

TEST(AppFolders, AFolderThatCannotBeMadeIsTheOperatingSystemsError) {
  TempFolder folder("folders-blocked");
  // The temporary stream closes at the end of this statement, leaving a regular file named
  // ulmaren. Making ulmaren/tmp below it must then fail with "not a directory".
  std::ofstream(folder.path / "ulmaren") << "a file where the folder should be";
  ScopedEnv data("XDG_DATA_HOME", folder.path.c_str());
  auto redirected = redirect_temp_dir();
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(AppFolders, ResourcesSitBesideTheExecutable) {
  auto dir = resources_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, *platform::executable_dir() / "resources");
}

}  // namespace
}  // namespace ulmaren_lib
