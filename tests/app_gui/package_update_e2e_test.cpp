// The release package as a user meets it: scripts/package packs this build's program folder (this
// build's executable stands in for the release one, which CI does not build), the package is unpacked
// into a fresh folder outside the source and build trees, and the program started from there shows its
// Login window while loading nothing from either tree. A signed package of a newer version than the
// updater believes it runs (a local test package: this build's pages use the emulators), served by a
// loopback update host, is then installed over the running program by the updater, keeping the user's
// files, and the updated folder starts again.
#include <sys/stat.h>

#include "app_gui/packaging.hpp"
#include "core/runtime/runtime.hpp"
#include "core_shell/updater/update_package.hpp"
#include "core_shell/updater/updater.hpp"

namespace e2e {
namespace {

using ulmaren_lib::core_shell::updater::Updater;
using ulmaren_lib::core_shell::updater::UpdaterConfig;

class PackageUpdate : public PackagedProgramTest {
 protected:
  void stop_program() {
    program_->stop(SIGTERM, 10s);
    program_.reset();
    ASSERT_TRUE(wait_until([] { return !viewable_where([](const ClientWindow& w) { return w.title == kLoginTitle; }); }));
  }
};

TEST_F(PackageUpdate, PackagedProgramRunsOutsideTheTreesAndUpdatesItself) {
  const fs::path www = home_.path / "www";
  test_support::LoopbackServer host([&](const test_support::RecordedRequest& request) {
    const fs::path file = www / fs::path(request.target).relative_path();
    if (request.target.find("..") != std::string::npos || !fs::is_regular_file(file))
      return test_support::ScriptedReply::with(404, "Not Found", "");
    return test_support::ScriptedReply::ok(read_file(file));
  }, test_support::LoopbackServer::Options{.lifetime = std::chrono::seconds(300)});
  const updater_test::KeyPair keys(home_.path / "keys");
  const std::string version = built_version();
  ASSERT_FALSE(version.empty());
  ASSERT_EQ(package("--out " + quoted(home_.path / "v1")).status, 0);
  ASSERT_EQ(package("--local-test --out " + quoted(www / "updates") + " --secret-key " + quoted(keys.dir / "key.sec") +
                    " --base-url " + host.url("/updates")).status,
            0);

  // Unpacked as a user would, into a folder of their own.
  const fs::path folder = home_.path / "apps" / "ulmaren";
  fs::create_directories(folder);
  ASSERT_EQ(run("tar -xzf " + quoted(home_.path / "v1" / package_name(version)) + " -C " + quoted(folder)), 0);
  for (const char* name : {"ulmaren", "libonnxruntime.so.1", "resources/pp-ocrv5_mobile_det.onnx",
                           "resources/pp-ocrv5_mobile_rec.onnx", "resources/ppocrv5_dict.txt"})
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;  // links resolve inside the folder
  // Every library resolves, ONNX Runtime from the folder itself, and none from the trees.
  const std::string libraries = command_output("ldd " + quoted(folder / "ulmaren"));
  EXPECT_NE(libraries.find("libonnxruntime.so.1 => " + (folder / "libonnxruntime.so.1").string()), std::string::npos)
      << libraries;
  EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find(ULMAREN_SOURCE_DIR), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find(ULMAREN_BUILD_DIR), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("/.deps/"), std::string::npos) << libraries;

  updater_test::write_bytes(folder / ".env", {'#', '\n'});
  ASSERT_TRUE(start_program(folder / "ulmaren", "package-01-login"));
  ASSERT_TRUE(fs::exists(folder / "ulmaren-logs" / "app.log"));

  // An updater that believes it runs 0.0.1, with the test key, finds this build's version and installs
  // it under the running program.
  struct stat before{};
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  ulmaren_lib::core::runtime::Runtime runtime;
  Updater updater(UpdaterConfig{.endpoint = host.url("/updates/latest.json"), .pubkey = keys.public_key_file(),
                                .current_version = "0.0.1", .program_dir = folder, .executable_name = "ulmaren"});
  auto found = runtime.block_on(updater.check());
  ASSERT_TRUE(found && *found) << (found ? "no update offered" : found.error().message());
  EXPECT_EQ((*found)->version, version);
  auto installed = runtime.block_on(updater.download_and_install());
  ASSERT_TRUE(installed) << installed.error().message();
  struct stat after{};
  ASSERT_EQ(::stat(folder.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the program folder was not replaced";
  EXPECT_EQ(read_file(folder / ".env"), "#\n");
  EXPECT_TRUE(fs::exists(folder / "ulmaren-logs" / "app.log"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"ulmaren"});

  ASSERT_NO_FATAL_FAILURE(stop_program());
  ASSERT_TRUE(start_program(folder / "ulmaren", "package-02-updated-login"));
}

}  // namespace
}  // namespace e2e
