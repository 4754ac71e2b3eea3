// The pages' update operations through the shell's bridge (headless back-end) to the updater: the
// answers the Options page receives, and the window grants.
#include "core_shell/updater/shell_updater.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app-config/app_context.hpp"
#include "common/loopback_server.hpp"
#include "platform/headless/headless_app.hpp"
#include "update_package.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

using nlohmann::json;
using platform::headless::HeadlessApp;

// The order of steps matters: the first call is made while no updater is registered, the later
// ones after register_updater, and the page gets a different message in each state.
TEST(ShellUpdater, WithoutAnUpdaterOrAnUpdateHostThePageHearsWhy) {
  HeadlessApp app(app_config::build_app_context());
  EXPECT_EQ(app.page_call("Options", "shell:updater.check").error().message, "the updater is not available");

  // This build's settings: no update host (the default of the build settings).
  core::runtime::Runtime runtime;
  // From here an updater answers the page, so the error changes from a missing updater to a
  // missing host. Both operations report it in the same words.
  register_updater(app, runtime);
  EXPECT_EQ(app.page_call("Options", "shell:updater.check").error().message,
            "the updater is not configured: this build has no update host");
  EXPECT_EQ(app.page_call("Options", "shell:updater.download_and_install").error().message,
            "the updater is not configured: this build has no update host");
  // The Overlay window holds no grants.
  EXPECT_TRUE(app.page_call("Overlay", "shell:updater.check").error().message.find("not allowed") != std::string::npos);
}

// Takes the page's two calls through the bridge to a real ShellUpdater, which fetches from a local
// server and changes a program folder on disk.
TEST(ShellUpdater, CheckThenDownloadAndInstallFromThePage) {
  updater_test::TempDir tmp;
  const updater_test::KeyPair keys(tmp.path / "keys");
  const auto program = tmp.path / "app";
  std::filesystem::create_directories(program);
  // The old content makes the last check meaningful: reading "new" there shows that the file was
  // replaced.
  updater_test::write_bytes(program / "ulmaren", {'o', 'l', 'd'});
  const auto package = updater_test::package({{'0', "ulmaren", "new", "", 0755}});
  const std::string signature = keys.sign(package);
  // The handler captures by reference, server included, because the manifest must carry the
  // server's own address. That works since no request arrives before the updater is called, and
  // the captured locals are declared earlier and so outlive the server. Any target other than the
  // manifest gets the package bytes.
  test_support::LoopbackServer server([&](const test_support::RecordedRequest& request) {
    if (request.target == "/updates/latest.json")
      return test_support::ScriptedReply::ok(
          json{{"version", "0.4.0"}, {"url", server.url("/p.tar.gz")}, {"signature", signature}}.dump());
    return test_support::ScriptedReply::ok(std::string(package.begin(), package.end()));
  });

  HeadlessApp app(app_config::build_app_context());
  core::runtime::Runtime runtime;
  // Registered directly under the platform::Updater interface instead of through register_updater,
  // so the test can supply its own endpoint, key and folder. The current version comes from the
  // application's context, while the offered one is fixed at 0.4.0.
  app.manage<platform::Updater>(std::make_shared<ShellUpdater>(
      runtime, UpdaterConfig{.endpoint = server.url("/updates/latest.json"), .pubkey = keys.public_key_file(),
                             .current_version = app.context().identity.version, .program_dir = program,
                             .executable_name = "ulmaren"}));
  // The page sees only the version; the package address and the signature from the manifest do not
  // appear in the answer.
  EXPECT_EQ(app.page_call("Options", "shell:updater.check").value(), (json{{"version", "0.4.0"}}));
  // Success is answered with JSON null, so the effect has to be checked on disk.
  EXPECT_EQ(app.page_call("Options", "shell:updater.download_and_install").value(), json(nullptr));
  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new");
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::updater
