#include "core_shell/commands/invoke_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "common/loopback_server.hpp"
#include "common/test_data.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/support/windows_fixture.hpp"

namespace ulmaren_lib::core_shell::commands {
namespace {

using app_manager::AppManager;
using core_shell_test::read_file;
using nlohmann::json;

// The headless shell with a registered AppManager and the dispatcher installed, as start-up leaves it.
class CommandsTest : public core_shell_test::ShellFixture {
 protected:
  CommandsTest() {
    app.set_command_handler([this](platform::CommandCall call) { return invoke_handler(app, std::move(call)); });
    manager = std::make_shared<AppManager>(app, test_support::resources_dir());
    app.manage<AppManager>(manager);
    app.clear_calls();
  }
  // The core's tasks use the shell: the core goes first.
  ~CommandsTest() override {
    app.manage<AppManager>(nullptr);
    manager.reset();
  }

  [[nodiscard]] bool called(std::string_view call) const {
    const auto calls = app.calls();
    return std::ranges::find(calls, call) != calls.end();
  }

  base::log::ScopedCapture log;
  std::shared_ptr<AppManager> manager;
};

TEST_F(CommandsTest, ArgumentErrorsAnswerTheExactTextAndChangeNothing) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"set_dual_window", json::object(),
       "invalid args `checked` for command `set_dual_window`: command set_dual_window missing required key checked"},
      {"set_scanner_hidden", {{"checked", "true"}},
       "invalid args `checked` for command `set_scanner_hidden`: invalid type: string \"true\", expected a boolean"},
      {"set_continuous_mode", {{"enable", 1}},
       "invalid args `enable` for command `set_continuous_mode`: invalid type: integer `1`, expected a boolean"},
      {"set_auth_token", {{"token", 42}},
       "invalid args `token` for command `set_auth_token`: invalid type: integer `42`, expected a string"},
      {"set_target_language", {{"lang", nullptr}},
       "invalid args `lang` for command `set_target_language`: invalid type: unit value, expected a string"},
      {"set_overlay_selection", json::object(),
       "invalid args `show` for command `set_overlay_selection`: command set_overlay_selection missing required key show"},
      // The first argument that cannot be read is the one reported.
      {"create_selection_window", {{"y", "a"}, {"w", 1}, {"h", 1}},
       "invalid args `x` for command `create_selection_window`: command create_selection_window missing required key x"},
      {"create_selection_window", {{"x", 1}, {"y", 2}, {"w", 100.0}, {"h", 4}},
       "invalid args `w` for command `create_selection_window`: invalid type: floating point `100.0`, expected i32"},
      {"create_selection_window", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 2147483648LL}},
       "invalid args `h` for command `create_selection_window`: invalid value: integer `2147483648`, expected i32"},
      {"apply_settings", {{"settings", json::array({"de", "general", true, false, false, true, "openai", "", false, 1})}},
       "invalid args `settings` for command `apply_settings`: invalid length 10, expected fewer elements in array"},
      {"apply_settings", json::object(),
       "invalid args `settings` for command `apply_settings`: command apply_settings missing required key settings"},
      // Names are compared exactly.
      {"Request_settings", json::object(), "Command Request_settings not found"},
      {"request_settings ", json::object(), "Command request_settings  not found"},
  };
  const auto before = manager->settings_manager()->get_settings();
  for (const auto& c : cases) {
    app.clear_calls();
    auto reply = app.page_call("Options", c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error().message, c.error);
    EXPECT_EQ(manager->settings_manager()->get_settings(), before) << c.command;
    EXPECT_TRUE(settings_events().empty()) << c.command;
    EXPECT_FALSE(std::filesystem::exists(settings_path())) << c.command;
    EXPECT_FALSE(called("Overlay.show")) << c.command;
    EXPECT_FALSE(called("Scanner.show")) << c.command;
  }
}

TEST_F(CommandsTest, ABytesPayloadIsRefusedForTheFirstArgument) {
  std::optional<platform::Result<json>> answer;
  platform::CommandCall call{"set_emit_image", std::vector<std::uint8_t>{1, 2, 3}, "Options",
                             platform::Responder([&](platform::Result<json> r) { answer = std::move(r); })};
  EXPECT_TRUE(invoke_handler(app, std::move(call)));
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().message,
            "invalid args `enable` for command `set_emit_image`: command set_emit_image expected a value for key enable "
            "but the IPC call used a bytes payload");
  EXPECT_TRUE(manager->settings_manager()->get_settings().emit_image);
}

// Every name of the table is taken by the dispatcher, which answers it (or hands it to a task that
// will); any other name is left to the shell.
TEST_F(CommandsTest, EveryCommandOfTheTableIsKnown) {
  const auto dispatch = [&](std::string_view name) {
    auto answered = std::make_shared<std::promise<void>>();
    auto future = answered->get_future();
    platform::CommandCall call{std::string(name), json::object(), "Login",
                               platform::Responder([answered](platform::Result<json>) { answered->set_value(); })};
    const bool known = invoke_handler(app, std::move(call));
    return std::pair{known, std::move(future)};
  };
  for (const auto name : command_names()) {
    if (name == "google_sign_in") continue;  // would open the browser; its dispatch is tested with sign-in
    auto [known, answer] = dispatch(name);
    EXPECT_TRUE(known) << name;
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
  }
  for (const std::string_view name : {"Run_pipeline", "delete_accounts", ""}) {
    EXPECT_FALSE(dispatch(name).first) << name;
  }
}

// delete_account through the dispatcher: one DELETE with the token the page set, answered with null,
// or with the error's message.
TEST_F(CommandsTest, DeleteAccountAnswersThePageFromItsTask) {
  test_support::LoopbackServer service(
      {test_support::ScriptedReply::with(204, "No Content", ""), test_support::ScriptedReply::with(401, "Unauthorized", "")});
  env.set("ULMAREN_URL", service.url("/translate"));
  ASSERT_TRUE(app.page_call("Login", "set_auth_token", {{"token", "tok-7"}}));
  const auto deleted = app.page_call("Options", "delete_account");
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(*deleted, json(nullptr));
  const auto refused = app.page_call("Options", "delete_account");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "delete account error 401 Unauthorized: ");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/account");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-7");

  ASSERT_TRUE(app.page_call("Login", "set_auth_token", json::object()));
  const auto signed_out = app.page_call("Options", "delete_account");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "not authenticated");
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(CommandsTest, TheTokenIsKeptButNeverSentOrWritten) {
  ASSERT_TRUE(app.page_call("Login", "set_auth_token", {{"token", "secret-token"}}));
  EXPECT_EQ(manager->settings_manager()->get_settings().auth_token, "secret-token");
  const auto settings = app.page_call("Options", "request_settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->size(), 10u);
  EXPECT_FALSE(settings->contains("auth_token"));
  EXPECT_EQ(settings->dump().find("secret-token"), std::string::npos);
  manager->settings_manager()->flush_saves();
  EXPECT_EQ(read_file(settings_path()).find("secret-token"), std::string::npos);
  for (const auto& payload : settings_events()) EXPECT_EQ(payload.find("secret-token"), std::string::npos);

  // An empty object and a null token both clear it, and still save and announce.
  for (const json& args : {json::object(), json{{"token", nullptr}}}) {
    ASSERT_TRUE(app.page_call("Login", "set_auth_token", {{"token", "again"}}));
    app.clear_calls();
    const auto reply = app.page_call("Login", "set_auth_token", args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json(nullptr));
    EXPECT_EQ(manager->settings_manager()->get_settings().auth_token, std::nullopt) << args.dump();
    EXPECT_EQ(settings_events().size(), 1u);
  }
}

TEST_F(CommandsTest, SettersWriteSaveAndAnnounce) {
  struct Case {
    const char* command;
    json args;
    const char* member;
    json value;
  };
  const Case cases[] = {
      {"set_target_language", {{"lang", "de"}}, "target_language", "de"},
      {"set_source_language", {{"lang", "ja"}}, "source_language", "ja"},
      {"set_translation_provider", {{"provider", "deepl"}}, "translation_provider", "deepl"},
      {"set_translation_context", {{"context", "a game"}}, "translation_context", "a game"},
      {"set_continuous_mode", {{"enable", false}}, "continuous_mode", false},
      {"set_subtitle_mode", {{"enable", true}}, "subtitle_mode", true},
      {"set_dual_window", {{"checked", true}}, "dual_window", true},
      {"set_scanner_locked", {{"checked", true}}, "scanner_locked", true},
      {"set_scanner_hidden", {{"checked", false}}, "scanner_hidden", false},
      {"set_emit_image", {{"enable", false}}, "emit_image", false},
  };
  for (const auto& c : cases) {
    app.clear_calls();
    const auto reply = app.page_call("Options", c.command, c.args);
    ASSERT_TRUE(reply) << c.command << ": " << reply.error().message;
    EXPECT_EQ(*reply, json(nullptr));
    manager->settings_manager()->flush_saves();
    EXPECT_EQ(json::parse(read_file(settings_path()))[c.member], c.value) << c.command;
    const auto events = settings_events();
    ASSERT_EQ(events.size(), 1u) << c.command;
    EXPECT_EQ(json::parse(events[0])[c.member], c.value) << c.command;
    EXPECT_EQ((*app.page_call("Options", "request_settings"))[c.member], c.value) << c.command;
  }
}

// A selection over a plain screen, as the user makes it; the runs that commands start are seen by
// their events.
class RunCommandsTest : public CommandsTest {
 protected:
  RunCommandsTest() {
    app.set_monitors({platform::Monitor{"primary", {0, 0}, {640, 480}, 1.0}});
    app.set_cursor({300, 300});
    const platform::Screen screen{0, 0, 0, 640, 480};
    app.set_screen(screen, platform::RgbaImage{640, 480, std::vector<std::uint8_t>(640 * 480 * 4, 230)});
    // Only the commands start runs.
    EXPECT_TRUE(app.page_call("Options", "set_continuous_mode", {{"enable", false}}));
  }
  [[nodiscard]] std::size_t count(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : app.emitted())
      if (e.event == event && (event != "pipeline-running" || e.payload == false)) ++n;
    return n;
  }
  // The number of runs ended so far (each ends with pipeline-running false).
  [[nodiscard]] std::size_t ended() const { return count("pipeline-running"); }
  // The first run loads the OCR models.
  static bool wait_for(const std::function<bool()>& done) { return core_shell_test::eventually(done, std::chrono::seconds(60)); }
  [[nodiscard]] bool wait_ended(std::size_t n) const {
    return wait_for([&] { return ended() >= n; });
  }
};

TEST_F(RunCommandsTest, CommandsThatRunThePipelineAndThoseThatDoNot) {
  ASSERT_TRUE(app.page_call("Overlay", "create_selection_window", {{"x", 100}, {"y", 100}, {"w", 200}, {"h", 80}}));
  ASSERT_TRUE(wait_ended(1));
  EXPECT_EQ(count("update-translation-groups"), 1u);  // a selection runs the pipeline over the new region

  // run_pipeline runs; the same pixels with the same settings are not processed again.
  ASSERT_TRUE(app.page_call("Options", "run_pipeline"));
  ASSERT_TRUE(wait_ended(2));
  EXPECT_EQ(count("update-translation-groups"), 1u);

  // These cancel the run, forget the last result and run again: even with their values unchanged, the
  // same pixels are processed anew.
  const auto settings = manager->settings_manager()->get_settings();
  const std::pair<const char*, json> restarting[] = {
      {"set_target_language", {{"lang", settings.target_language}}},
      {"set_source_language", {{"lang", settings.source_language}}},
      {"set_subtitle_mode", {{"enable", settings.subtitle_mode}}},
  };
  for (const auto& [command, args] : restarting) {
    const std::size_t images = count("update-translation-groups"), runs = ended();
    ASSERT_TRUE(app.page_call("Options", command, args)) << command;
    ASSERT_TRUE(wait_ended(runs + 1)) << command;
    EXPECT_EQ(count("update-translation-groups"), images + 1) << command;
  }

  // Provider and context start no run and forget nothing: the run asked for next finds the frame
  // unchanged.
  const std::pair<const char*, json> quiet[] = {
      {"set_translation_provider", {{"provider", settings.translation_provider}}},
      {"set_translation_context", {{"context", settings.translation_context}}},
  };
  for (const auto& [command, args] : quiet) {
    const std::size_t images = count("update-translation-groups"), runs = ended();
    ASSERT_TRUE(app.page_call("Options", command, args)) << command;
    ASSERT_TRUE(app.page_call("Options", "run_pipeline")) << command;
    ASSERT_TRUE(wait_ended(runs + 1)) << command;
    EXPECT_EQ(count("update-translation-groups"), images) << command;
  }
  EXPECT_TRUE(log.with_message("pipeline run failed").empty());
}

// A new selection while a run still holds the runner (here: the pause after a failed capture): that
// run is cancelled, and the new region gets its own run as soon as the old one has ended.
TEST_F(RunCommandsTest, ASelectionWhileARunIsInFlightGetsItsOwnRun) {
  app.fail("capture_area", platform::Error{"display gone"});
  ASSERT_TRUE(app.page_call("Overlay", "create_selection_window", {{"x", 100}, {"y", 100}, {"w", 200}, {"h", 80}}));
  ASSERT_TRUE(wait_for([&] { return !log.with_message("pipeline run failed").empty(); }));
  app.clear_failures();
  app.clear_calls();
  ASSERT_TRUE(app.page_call("Overlay", "create_selection_window", {{"x", 300}, {"y", 200}, {"w", 120}, {"h", 60}}));
  ASSERT_TRUE(wait_ended(2));  // the failed run, then the new region's
  EXPECT_EQ(count("update-translation-groups"), 1u);
  std::vector<std::string> captures;
  for (const auto& call : app.calls())
    if (call.starts_with("capture_area")) captures.push_back(call);
  // The scanner's inner area at (290, 166), 125 x 94: below its title bar, one column right.
  EXPECT_EQ(captures, std::vector<std::string>{"capture_area 0 291 200 125 60"});
}

// Waits until the runner's loop has gone round twice since the call (so it took up every settings
// change made before) and nothing holds the runner: what those changes were to start has happened.
bool runner_settled(const AppManager& manager) {
  std::optional<std::uint64_t> passes_then;
  return core_shell_test::eventually(
      [&] {
        const auto now = manager.pipeline_runner()->progress();
        if (!passes_then) passes_then = now.loop_passes;
        return now.loop_passes >= *passes_then + 2 && !now.busy;
      },
      std::chrono::seconds(60));
}

// Signing out while the scanner reads a screen with text, signed in: the reset (whose defaults change
// the target language, and so the frame's fingerprint) starts no run, the run in flight sends nothing
// more, and nothing goes to the translation service with the signed-out user's token, nor is the
// screen captured, until a new selection.
TEST_F(RunCommandsTest, AfterSignOutNothingIsCapturedOrSentWithTheToken) {
  const std::vector<test_support::TextLine> lines{{"Hello world", 110, 150, 32}};
  const auto text = test_support::render_text(640, 480, lines);
  app.set_screen(platform::Screen{0, 0, 0, 640, 480}, platform::RgbaImage{640, 480, test_support::to_rgba(text.image)});
  // Translates every text it is sent, as the service does.
  test_support::LoopbackServer service([](const test_support::RecordedRequest& request) {
    const json body = json::parse(request.body);
    json out = json::array();
    for (const auto& q : body.at("q")) out.push_back("XLATE " + q.get<std::string>());
    return test_support::ScriptedReply::ok(json{{"translated_text", out}}.dump());
  });
  env.set("ULMAREN_URL", service.url("/translate"));
  const auto with_token = [&] {
    std::size_t n = 0;
    for (const auto& r : service.requests())
      if (r.header("Authorization") == "Bearer signed-in-token") ++n;
    return n;
  };

  ASSERT_TRUE(app.page_call("Login", "set_auth_token", {{"token", "signed-in-token"}}));
  ASSERT_TRUE(app.page_call("Options", "set_target_language", {{"lang", "de"}}));
  ASSERT_TRUE(app.page_call("Options", "set_continuous_mode", {{"enable", true}}));
  ASSERT_TRUE(app.page_call("Overlay", "create_selection_window", {{"x", 100}, {"y", 100}, {"w", 200}, {"h", 80}}));
  ASSERT_TRUE(wait_for([&] { return with_token() >= 1 && count("update-translation-groups") >= 1; }));
  ASSERT_TRUE(runner_settled(*manager)) << "the runner goes on reading an unchanged screen";
  ASSERT_EQ(with_token(), 1u);

  // Signing out as the pages do: the reset, then the token cleared by every page.
  const std::size_t requests = service.requests().size();
  ASSERT_TRUE(app.page_call("Options", "clear_local_settings"));
  EXPECT_EQ(manager->settings_manager()->get_settings().auth_token, std::nullopt);
  ASSERT_TRUE(runner_settled(*manager));
  EXPECT_EQ(service.requests().size(), requests) << "a request left after the sign-out";
  app.clear_calls();
  for (const char* page : {"Options", "Scanner", "Results", "Login"})
    ASSERT_TRUE(app.page_call(page, "set_auth_token", json::object()));
  ASSERT_TRUE(runner_settled(*manager));
  EXPECT_EQ(with_token(), 1u);
  EXPECT_EQ(service.requests().size(), requests);
  EXPECT_TRUE(std::ranges::none_of(app.calls(), [](const std::string& call) { return call.starts_with("capture_area"); }));
  EXPECT_FALSE(app.window_state("Scanner")->visible);

  // A selection shows the scanner again, and reading resumes by itself, without a token now.
  ASSERT_TRUE(app.page_call("Overlay", "create_selection_window", {{"x", 100}, {"y", 100}, {"w", 200}, {"h", 80}}));
  ASSERT_TRUE(wait_for([&] { return service.requests().size() > requests; }));
  EXPECT_EQ(with_token(), 1u);
}

TEST_F(CommandsTest, ApplyAndClearSettings) {
  ASSERT_TRUE(app.page_call("Login", "set_auth_token", {{"token", "t"}}));
  const json user{{"targetLanguage", "fr"},       {"sourceLanguage", "ko"},   {"continuousMode", false},
                  {"dualWindow", false},          {"scannerLocked", true},    {"emitImage", false},
                  {"translationProvider", "x"},   {"translationContext", "c"}, {"subtitleMode", true},
                  {"scannerHidden", false}};
  app.clear_calls();
  ASSERT_TRUE(app.page_call("Options", "apply_settings", {{"settings", user}}));
  auto settings = manager->settings_manager()->get_settings();
  EXPECT_EQ(settings.target_language, "fr");
  EXPECT_TRUE(settings.scanner_hidden);  // never applied from the page
  EXPECT_EQ(settings.auth_token, "t");
  EXPECT_EQ(settings_events().size(), 1u);

  ASSERT_TRUE(app.page_call("Options", "clear_local_settings"));
  settings = manager->settings_manager()->get_settings();
  EXPECT_EQ(settings.target_language, "en");
  EXPECT_EQ(settings.auth_token, std::nullopt);
  manager->settings_manager()->flush_saves();
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(CommandsTest, TheOverlayTogglesWhateverShowSays) {
  app.set_monitors({platform::Monitor{"primary", {0, 0}, {1920, 1080}, 1.0}});
  app.set_cursor({100, 100});
  ASSERT_TRUE(app.page_call("Options", "set_overlay_selection", {{"show", false}}));
  EXPECT_TRUE(app.window_state("Overlay")->visible);
  EXPECT_TRUE(app.window_state("Overlay")->fullscreen);
  ASSERT_TRUE(app.page_call("Overlay", "set_overlay_selection", {{"show", true}}));
  EXPECT_FALSE(app.window_state("Overlay")->visible);
}

TEST_F(CommandsTest, ASelectionPlacesTheScannerAndShowsIt) {
  app.set_monitors({platform::Monitor{"primary", {0, 0}, {1920, 1080}, 1.0}});
  app.set_cursor({500, 500});
  app.clear_calls();
  ASSERT_TRUE(app.page_call("Overlay", "create_selection_window", {{"x", 100}, {"y", 200}, {"w", 300}, {"h", 150}}));
  EXPECT_TRUE(called("Scanner.set_position 90 166"));
  EXPECT_TRUE(called("Scanner.set_size 305 184"));
  EXPECT_TRUE(app.window_state("Scanner")->visible);
  EXPECT_FALSE(manager->settings_manager()->get_settings().scanner_hidden);
  manager->settings_manager()->flush_saves();
  EXPECT_FALSE(json::parse(read_file(settings_path()))["scanner_hidden"].get<bool>());
}

TEST_F(CommandsTest, BeforeTheAppManagerIsRegisteredTheStateErrorNamesArgumentAndCommand) {
  platform::headless::HeadlessApp bare(app_config::build_app_context());
  bare.set_command_handler([&](platform::CommandCall call) { return invoke_handler(bare, std::move(call)); });
  const auto reply = bare.page_call("Options", "set_dual_window", {{"checked", true}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("`state`"), std::string::npos) << reply.error().message;
  EXPECT_NE(reply.error().message.find("`set_dual_window`"), std::string::npos) << reply.error().message;
  const auto other = bare.page_call("Options", "run_pipeline");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find("`appManager`"), std::string::npos) << other.error().message;
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::commands
