#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app-config/app_context.hpp"
#include "app_folders.hpp"
#include "base/expected.hpp"
#include "base/heap.hpp"
#include "base/log.hpp"
#include "core_shell/app_manager/app_manager.hpp"
#include "core_shell/commands/invoke_handler.hpp"
#include "core_shell/updater/shell_updater.hpp"
#include "dotenv.hpp"
#include "logging.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace ulmaren_lib {
namespace {

using core_shell::app_manager::AppManager;
using core_shell::app_manager::window_manager::WindowKind;

constexpr std::size_t kConfigurationStack = 0x800000;  // 8 MiB
constexpr int kFatalExitCode = 1;
constexpr int kContextExitCode = 101;

void print_fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

struct ContextJob {
  std::optional<platform::AppContext> context;
  std::string error;
};

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.context = app_config::build_app_context();
  } catch (const std::exception& e) {
    job.error = e.what();
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack, which the main thread waits
// for. Ends the process when the thread cannot be made or the build fails.
platform::AppContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigurationStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    print_fatal("unable to create thread with 8MiB stack");
    std::_Exit(kFatalExitCode);
  }
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    print_fatal("failed to create generated context: " + job.error);
    std::_Exit(kContextExitCode);
  }
  return std::move(*job.context);
}

// While the core holds an auth token (an empty one counts): announce the settings and show Options.
void announce_and_show_options(platform::App& app) {
  const auto manager = app.state<AppManager>();
  if (!manager) return;  // a launch before the setup hook registered the manager
  if (!manager->settings_manager()->get_settings().auth_token) return;
  core_shell::app_manager::settings_manager::emit_settings_updated(*manager->settings_manager());
  manager->window_manager()->show_window(WindowKind::Options);
}

}  // namespace

core::AppResult<void> build_tray(platform::App& app) {
  platform::TrayConfig config{.icon = app.context().default_window_icon, .quit_text = "Quit"};
  auto built = app.build_tray(std::move(config), [&app](const platform::TrayEvent& event) {
    on_tray_icon_event(app, event);
  });
  if (!built) return std::unexpected(core::AppError(built.error().message));
  return {};
}

void register_global_shortcut(platform::App& app) {
  const platform::Shortcut ctrl_n{.modifiers = static_cast<std::uint8_t>(platform::Modifier::Control), .key = 'N'};
  auto registered = app.register_shortcut(ctrl_n, [&app](const platform::Shortcut&, platform::ShortcutState state) {
    on_shortcut(app, state);
  });
  if (!registered) {
    LOG_WARN(kLogTarget, base::format("Failed to register Ctrl+N global shortcut: {}", registered.error().message));
  }
}

void on_tray_icon_event(platform::App& app, const platform::TrayEvent& event) {
  if (event.kind != platform::TrayEvent::Kind::Click || event.button != platform::MouseButton::Left) return;
  announce_and_show_options(app);
}

void on_second_instance(platform::App& app, const platform::SecondLaunch& /*launch*/) {
  announce_and_show_options(app);
}

void on_shortcut(platform::App& app, platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  if (const auto manager = app.state<AppManager>()) manager->window_manager()->toggle_overlay();
}

void write_out_before_ending(const platform::App& app) {
  if (const auto manager = app.state<AppManager>()) manager->settings_manager()->flush_saves();
  if (const auto guard = app.state<logging::LogGuard>()) guard->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

void install_handlers(platform::App& app) {
  // However the loop ends ("Quit", closing Login, "Restart now", a logout or kill), before the process
  // ends or starts again in place.
  app.on_ending([&app] { write_out_before_ending(app); });
  app.on_second_launch([&app](const platform::SecondLaunch& launch) { on_second_instance(app, launch); });
  app.set_command_handler(
      [&app](platform::CommandCall call) { return core_shell::commands::invoke_handler(app, std::move(call)); });
}

core::AppResult<void> setup(platform::App& app) {
  auto guard = TRY(logging::init_logging());
  if (auto redirected = redirect_temp_dir(); !redirected) {
    guard.reset();  // writes out what is queued
    return redirected;
  }
  app.manage<logging::LogGuard>(guard);
  auto models = TRY(resources_dir());
  auto manager = std::make_shared<AppManager>(app, std::move(models));
  // The pages' update operations run on the core's run time, which the manager owns.
  core_shell::updater::register_updater(app, manager->runtime());
  app.manage<AppManager>(std::move(manager));
  TRY(build_tray(app));
  register_global_shortcut(app);
  return {};
}

// A development build shows the pages of the front-end's development server when ULMAREN_DEV_SERVER is
// 1 (read before the .env file, like the storage folder); every other build, the embedded pages.
platform::PageSource page_source() {
#ifdef ULMAREN_DEVELOPMENT_PAGES
  const char* asked = std::getenv("ULMAREN_DEV_SERVER");
  if (asked && std::string_view(asked) == "1") {
    std::fprintf(stderr, "development build: the pages come from %s (npm run dev in ui/)\n",
                 platform::page_url("", platform::PageSource::DevelopmentServer).c_str());
    return platform::PageSource::DevelopmentServer;
  }
#endif
  return platform::PageSource::Embedded;
}

int run(int argc, char** argv) {
  // Answered before anything starts, without a display: scripts/package labels the package with it.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("ulmaren %.*s\n", static_cast<int>(app_config::app_version().size()), app_config::app_version().data());
    return 0;
  }
  base::heap::limit_arenas();
  // Before the .env file, so that it cannot move the pages' storage.
  const auto webview_data = webview_data_dir();
  const platform::PageSource pages = page_source();
  dotenv::load();
  platform::AppContext context = build_context_on_own_thread();

  platform::gtk::Options options;
  options.argv.assign(argv, argv + argc);
  options.single_instance_id = context.identity.identifier;
  if (webview_data) options.data_directory = webview_data->string();
  options.pages = pages;
  auto created = platform::gtk::create_app(std::move(context), std::move(options));
  if (!created) {
    print_fatal("error while running application: " + created.error().message);
    return kFatalExitCode;
  }
  if (!*created) return 0;  // handed to the running instance
  platform::App& app = **created;

  install_handlers(app);
  if (auto ready = setup(app); !ready) {
    print_fatal("Failed to setup app: error encountered during setup hook: " + ready.error().message());
    std::_Exit(kFatalExitCode);
  }
  // Returns once the work for the end (write_out_before_ending) is done; a restart does not return.
  const int code = app.run();
  // The process ends: the core's tasks still hold the shell, so nothing is torn down.
  std::_Exit(code);
}

}  // namespace ulmaren_lib
