// The core's command replies through the real shell, bridge and pages under X11: a reply object
// reaches the page with its members in the order the core wrote them, byte for byte, on every call.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <memory>
#include <string>

#include "common/test_data.hpp"
#include "core/support/env_guard.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/commands/invoke_handler.hpp"
#include "core_shell/google_auth/token_response.hpp"
#include "core_shell/support/shell_fixture.hpp"
#include "platform_gui/shell_session.hpp"

namespace ulmaren_lib::core_shell::commands {
namespace {

using namespace platform::gui_test;
using app_manager::AppManager;
using nlohmann::json;

// Calls the command 20 times from the page and returns what the page received, as JSON text.
json replies_in_page(platform::App& app, const char* label, const char* command) {
  return eval(app, label,
              std::string("const out = [];"
                          " for (let i = 0; i < 20; ++i)"
                          "   out.push(JSON.stringify(await window.__ULMAREN_IPC__.invoke('") +
                  command + "'))); return out;");
}

TEST(CommandRepliesGui, SettingsAndSignInRepliesKeepTheirMemberOrderInThePage) {
  core_shell_test::TempDir config;
  core_test::EnvGuard env;
  env.set("XDG_CONFIG_HOME", config.path().string());

  auto shell = create_shell(test_options("core_shell_gui_tests"));
  ASSERT_NE(shell, nullptr);
  platform::App& app = *shell;
  const PageLoads pages(app);
  // As start-up does: the core registered and the dispatcher installed before the event loop runs.
  auto manager = std::make_shared<AppManager>(app, test_support::resources_dir());
  app.manage<AppManager>(manager);
  app.set_command_handler([&app](platform::CommandCall call) {
    // The sign-in itself would open the user's browser: its answer, as the command gives it.
    if (call.name == "google_sign_in") {
      call.responder.resolve_ordered(
          nlohmann::ordered_json::parse(google_auth::GoogleSignInResult{"id-token", "access-token"}.to_json()));
      return true;
    }
    return invoke_handler(app, std::move(call));
  });

  const int code = run_loop(
      app,
      [&] {
        ASSERT_TRUE(pages.wait_for_all()) << "pages did not load";
        // Set through the bridge as a page does; a text that needs escaping.
        ASSERT_EQ(eval(app, "Options",
                       "await window.__ULMAREN_IPC__.invoke('set_translation_context', {context: 'a \"b\"'});"
                       " await window.__ULMAREN_IPC__.invoke('set_target_language', {lang: 'de'}); return true;"),
                  true);
        const std::string settings =
            R"({"target_language":"de","source_language":"general","continuous_mode":true,"dual_window":false,)"
            R"("scanner_locked":false,"scanner_hidden":true,"emit_image":true,"translation_provider":"openai",)"
            R"("translation_context":"a \"b\"","subtitle_mode":false})";
        const json got = replies_in_page(app, "Options", "request_settings");
        ASSERT_TRUE(got.is_array() && got.size() == 20) << got.dump();
        for (const auto& reply : got) EXPECT_EQ(reply, json(settings));

        const json signed_in = replies_in_page(app, "Login", "google_sign_in");
        ASSERT_TRUE(signed_in.is_array() && signed_in.size() == 20) << signed_in.dump();
        for (const auto& reply : signed_in)
          EXPECT_EQ(reply, json(R"({"oauthIdToken":"id-token","oauthAccessToken":"access-token"})"));

        // Other answers travel the same way: a number, null, a text.
        EXPECT_EQ(eval(app, "Options",
                       "const ipc = window.__ULMAREN_IPC__;"
                       " return [typeof await ipc.invoke('shell:event.listen', {event: 'e2e-none'}),"
                       " await ipc.invoke('run_pipeline'), await ipc.invoke('shell:app.version')];"),
                  (json::array({"number", nullptr, app.context().identity.version})));
        screenshot(app, "ulmaren-command-replies");
      },
      LoopEnd::AfterDriver);
  EXPECT_EQ(code, 0);
  // The core's tasks use the shell: the core goes first.
  app.manage<AppManager>(nullptr);
  manager.reset();
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::commands
