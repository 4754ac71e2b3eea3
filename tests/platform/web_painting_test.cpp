/*
 * Checks how gl_is_software_only judges a folder of device files together with the user's switch:
 * each case builds a throwaway folder, and one more test passes a path that does not exist.
 */
#include "platform/web_painting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

struct SoftwareCase {
  const char* name;
  std::vector<const char*> nodes;  // device files in the DRI folder
  const char* always_software;     // LIBGL_ALWAYS_SOFTWARE, null when unset
  bool software_only;
};

class GlIsSoftwareOnly : public ::testing::TestWithParam<SoftwareCase> {};

TEST_P(GlIsSoftwareOnly, FollowsTheRenderNodesAndTheUsersSwitch) {
  const SoftwareCase& c = GetParam();
  std::string folder = (std::filesystem::temp_directory_path() / "ulmaren-dri-XXXXXX").string();
  // mkdtemp replaces the six X's in the string's own buffer, so from here on folder names the
  // directory created.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // Ordinary one-byte files stand in for device nodes, so the expected answers can rest on file
  // names alone.
  for (const char* node : c.nodes) std::ofstream(std::filesystem::path(folder) / node).put('\0');
  // EXPECT, not ASSERT: a wrong answer must still reach the removal below.
  EXPECT_EQ(gl_is_software_only(folder, c.always_software), c.software_only);
  std::filesystem::remove_all(folder);
}

// card0 alone still means software; renderD128 turns the answer to false, and "1" turns it back to
// true while "0" does not.
INSTANTIATE_TEST_SUITE_P(Cases, GlIsSoftwareOnly,
                         ::testing::Values(SoftwareCase{"NoNodes", {}, nullptr, true},
                                           SoftwareCase{"CardWithoutRenderNode", {"card0"}, nullptr, true},
                                           SoftwareCase{"RenderNode", {"card0", "renderD128"}, nullptr, false},
                                           SoftwareCase{"UserAsksForSoftware", {"renderD128"}, "1", true},
                                           SoftwareCase{"UserSwitchOff", {"renderD128"}, "0", false},
                                           SoftwareCase{"UserSwitchEmpty", {"renderD128"}, "", false}),
                         [](const ::testing::TestParamInfo<SoftwareCase>& param) { return param.param.name; });

TEST(GlIsSoftwareOnlyFolder, MissingFolderMeansSoftware) {
  EXPECT_TRUE(gl_is_software_only("/nonexistent-dri-folder", nullptr));
}

}  // namespace
}  // namespace platform
