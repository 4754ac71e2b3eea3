/*
 * Looks up a page's call by name, runs the matching action on the AppManager and answers through
 * the call's responder. The two task commands are split off first and take the whole call with
 * them; other names are searched in a table built once. A table body only returns a success value
 * or an error text, and the dispatcher alone turns that into a resolve or a reject. Bodies read
 * their arguments before they change anything, and the language commands save and announce the new
 * value before they restart the run.
 */
#include "core_shell/commands/invoke_handler.hpp"

#include <array>
#include <functional>
#include <memory>

#include "base/expected.hpp"
#include "base/format.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/commands/args.hpp"
#include "core_shell/commands/setting_args.hpp"
#include "core_shell/commands/task_commands.hpp"

namespace ulmaren_lib::core_shell::commands {
namespace {

using app_manager::AppManager;
using app_manager::settings_manager::emit_settings_updated;
using app_manager::settings_manager::save_settings;
using app_manager::settings_manager::SettingsManager;
using nlohmann::json;

// A synchronous command's body: reads its arguments (the first that cannot be read is the reply and
// nothing has changed), runs, and gives the success reply, whose members keep their written order.
using Body = std::function<ArgResult<nlohmann::ordered_json>(AppManager&, const CommandArgs&)>;

// One row of the table. Both views must point at storage that outlives the table, which string
// literals do.
struct SyncCommand {
  std::string_view name;
  std::string_view state_arg;  // the name under which the AppManager argument appears in error texts
  Body body;
};

// The file is written before the pages are told, so a page reacting to the announcement does not
// get ahead of the save.
void save_and_announce(SettingsManager& settings) {
  save_settings(settings);
  emit_settings_updated(settings);
}

// The new value is in the channel, the file and the pages before the run is cancelled, so the manual
// run that follows reads it.
void restart_run(AppManager& m) {
  // The order matters: triggering first would let the cancel hit the run that was just asked for.
  m.pipeline_runner()->cancel_and_reset();
  m.pipeline_runner()->trigger_manual_run();
}

// Builds the row of a command that takes one boolean and hands it to a SettingsManager setter. The
// setter call is the whole effect at this level: neither save_and_announce nor restart_run is
// added, so a switch that needs a new run gets its own row, as set_subtitle_mode does.
template <class Setter>
SyncCommand flag(std::string_view name, std::string_view state_arg, std::string_view key, Setter setter) {
  // The lambda outlives this call inside the table, so it captures by copy; `key` is still only a
  // view and must name a literal.
  return {name, state_arg, [key, setter](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
            const bool value = TRY(args.boolean(key));
            ((*m.settings_manager()).*setter)(value);
            return json(nullptr);
          }};
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its bodies capture no AppManager; each gets the current one as a parameter.
const std::vector<SyncCommand>& sync_commands() {
  static const std::vector<SyncCommand> table = {
      {"request_settings", "appManager",
       [](AppManager& m, const CommandArgs&) -> ArgResult<nlohmann::ordered_json> {
         // The compact form never holds the token.
         auto text = m.settings_manager()->get_settings().to_json_string();
         if (!text) return std::unexpected(text.error().message());
         // Parsing into ordered_json keeps the members in the order of the text; plain json would
         // sort them by key.
         return nlohmann::ordered_json::parse(*text);
       }},
      {"apply_settings", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         // The whole argument is read and checked before apply_settings runs, so a refused one
         // leaves the current settings as they were.
         auto settings = TRY(user_settings(args, "settings"));
         m.settings_manager()->apply_settings(std::move(settings));
         return json(nullptr);
       }},
      {"clear_local_settings", "appManager",
       [](AppManager& m, const CommandArgs&) -> ArgResult<json> {
         m.clear_local_settings();
         return json(nullptr);
       }},
      {"set_target_language", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         // The steps build on each other: a refused text returns here, before the write, and the
         // restart comes last so that the new run sees the new language.
         auto lang = TRY(setting_text(args, "lang"));
         m.settings_manager()->write_target_language(std::move(lang));
         save_and_announce(*m.settings_manager());
         restart_run(m);
         return json(nullptr);
       }},
      {"set_source_language", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         auto lang = TRY(setting_text(args, "lang"));
         m.settings_manager()->write_source_language(std::move(lang));
         save_and_announce(*m.settings_manager());
         restart_run(m);
         return json(nullptr);
       }},
      {"set_translation_provider", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         auto provider = TRY(setting_text(args, "provider"));
         m.settings_manager()->write_translation_provider(std::move(provider));
         save_and_announce(*m.settings_manager());
         // Unlike a language change, a new provider does not restart the run from here.
         return json(nullptr);
       }},
      {"set_translation_context", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         auto context = TRY(setting_text(args, "context"));
         m.settings_manager()->write_translation_context(std::move(context));
         save_and_announce(*m.settings_manager());
         return json(nullptr);
       }},
      {"set_auth_token", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         // An absent or null token is not an error: it reaches write_auth_token as no value.
         auto token = TRY(args.optional_text("token"));
         m.settings_manager()->write_auth_token(std::move(token));
         save_and_announce(*m.settings_manager());
         return json(nullptr);
       }},
      flag("set_continuous_mode", "appManager", "enable", &SettingsManager::set_continuous_mode),
      {"set_subtitle_mode", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         const bool enable = TRY(args.boolean("enable"));
         m.settings_manager()->set_subtitle_mode(enable);
         restart_run(m);
         return json(nullptr);
       }},
      flag("set_dual_window", "state", "checked", &SettingsManager::set_dual_window),
      flag("set_scanner_locked", "appManager", "checked", &SettingsManager::set_scanner_locked),
      flag("set_scanner_hidden", "appManager", "checked", &SettingsManager::set_scanner_hidden),
      flag("set_emit_image", "appManager", "enable", &SettingsManager::set_emit_image),
      {"run_pipeline", "appManager",
       [](AppManager& m, const CommandArgs&) -> ArgResult<json> {
         m.pipeline_runner()->trigger_manual_run();
         return json(nullptr);
       }},
      {"create_selection_window", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         // Arguments are read in this order and the first bad one is the reply: with both `x` and
         // `w` wrong, the page is told only about `x`. No window is asked for until all four are
         // read.
         const auto x = TRY(args.int32("x"));
         const auto y = TRY(args.int32("y"));
         const auto w = TRY(args.int32("w"));
         const auto h = TRY(args.int32("h"));
         m.create_selection_window(x, y, w, h);
         return json(nullptr);
       }},
      {"set_overlay_selection", "appManager",
       [](AppManager& m, const CommandArgs& args) -> ArgResult<json> {
         // The overlay toggles whatever `show` says; it must still be a boolean.
         (void)TRY(args.boolean("show"));
         m.window_manager()->toggle_overlay();
         return json(nullptr);
       }},
  };
  return table;
}

// Kept by hand beside the table: the 17 synchronous names in table order, then the two task
// commands, 19 in all. A new command needs its name here and the array size raised.
constexpr std::array<std::string_view, 19> kNames = {
    "request_settings",      "apply_settings",     "clear_local_settings", "set_target_language",
    "set_source_language",   "set_translation_provider", "set_translation_context", "set_auth_token",
    "set_continuous_mode",   "set_subtitle_mode",  "set_dual_window",      "set_scanner_locked",
    "set_scanner_hidden",    "set_emit_image",     "run_pipeline",         "create_selection_window",
    "set_overlay_selection", "google_sign_in",     "delete_account",
};

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

// Shared with the task commands so that all these replies read alike. For run_pipeline the text
// names argument `appManager` of command `run_pipeline`.
std::string unmanaged_state(std::string_view state_arg, std::string_view command) {
  return base::format("state not managed for argument `{}` of command `{}`: the AppManager is not registered",
                      state_arg, command);
}

bool invoke_handler(platform::App& app, platform::CommandCall call) {
  // The task commands are tested before the table, which has no row for them. The call is moved
  // away, so each branch must return at once.
  if (call.name == "google_sign_in") {
    spawn_google_sign_in(app, std::move(call));
    return true;
  }
  if (call.name == "delete_account") {
    spawn_delete_account(app, std::move(call));
    return true;
  }
  for (const auto& command : sync_commands()) {
    if (call.name != command.name) continue;
    // The manager is looked up only after a name has matched, so an unknown name gives false even
    // before the AppManager is registered.
    const auto manager = app.state<AppManager>();
    if (!manager) {
      call.responder.reject(unmanaged_state(command.state_arg, command.name));
      return true;
    }
    // CommandArgs borrows the payload inside `call`, so `call` must stay whole until the body has
    // returned. The responder is used only afterwards.
    auto reply = command.body(*manager, CommandArgs(command.name, call));
    if (reply) {
      call.responder.resolve_ordered(std::move(*reply));
    } else {
      call.responder.reject(std::move(reply).error());
    }
    return true;
  }
  return false;
}

}  // namespace ulmaren_lib::core_shell::commands
