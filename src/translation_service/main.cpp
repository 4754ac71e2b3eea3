// ulmaren-translation-service: the local translation service the program talks to (ULMAREN_URL). It
// listens on a loopback address, translates offline with Apertium's installed pairs, and hands requests
// that name a configured provider ("openai", "google") to that provider. Settings come from the
// environment and the .env file beside the executable.
//
//   ulmaren-translation-service [--port N] [--port-file PATH] [--warm]
//
// --port 0 (the default) takes a free port; --port-file receives the port once the service listens;
// --warm starts every language pair at once instead of at its first use.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "core/env.hpp"
#include "dotenv.hpp"
#include "translation_service/service.hpp"

namespace {

namespace service = ulmaren_lib::translation_service;

int usage() {
  std::fputs("usage: ulmaren-translation-service [--port N] [--port-file PATH] [--warm]\n", stderr);
  return 2;
}

std::filesystem::path executable_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::filesystem::path port_file;
  bool warm = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(value) > 65535)
        return usage();
      port = static_cast<std::uint16_t>(std::stoul(value));
    } else if (arg == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (arg == "--warm") {
      warm = true;
    } else {
      return usage();
    }
  }

  // Termination is waited for below; a peer that goes away is an error value, not a signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (const auto folder = executable_folder(); !folder.empty()) ulmaren_lib::dotenv::load_from(folder);
  const auto log_setting = ulmaren_lib::core::env::var("ULMAREN_LOG");
  base::log::set_filter(log_setting && !log_setting->empty() ? base::log::Filter::from_env()
                                                             : base::log::Filter::parse("info"));
  base::log::add_sink(std::make_shared<base::log::ConsoleSink>(stderr, false));

  std::vector<std::string> problems;
  service::ServiceConfig config = service::config_from_env(problems);
  for (const auto& problem : problems) LOG_WARN(service::kLogTarget, problem);

  auto translator = std::make_shared<service::ApertiumTranslator>(
      service::OfflineEngine::Options{.modes_folder = config.apertium_modes});
  std::string directions;
  for (const auto& direction : translator->engine().directions()) directions += (directions.empty() ? "" : " ") + direction;
  if (directions.empty())
    LOG_WARN(service::kLogTarget, "no Apertium language pair is installed; the offline engine translates nothing",
             {base::log::field("modes", config.apertium_modes.string())});
  if (warm)
    if (auto started = translator->engine().warm_all(); !started)
      LOG_WARN(service::kLogTarget, "a language pair cannot be started", {base::log::field("reason", started.error())});

  const bool openai = config.openai.has_value();
  const bool google = config.google.has_value();
  auto handler = std::make_shared<service::TranslationService>(std::move(config), translator);
  auto server = service::HttpServer::start(service::HttpServerOptions{.port = port},
                                           [handler](const service::HttpRequest& request) { return handler->handle(request); });
  if (!server) {
    LOG_ERROR(service::kLogTarget, "the service cannot start", {base::log::field("reason", server.error())});
    std::fprintf(stderr, "ulmaren-translation-service: %s\n", server.error().c_str());
    return 1;
  }
  LOG_INFO(service::kLogTarget, "listening",
           {base::log::field("url", "http://127.0.0.1:" + std::to_string((*server)->port()) + "/translate"),
            base::log::field("offline", directions), base::log::field("openai", openai ? "configured" : "off"),
            base::log::field("google", google ? "configured" : "off")});
  if (!port_file.empty()) {
    // Written whole under another name first, so a reader never sees half a number.
    const auto partial = std::filesystem::path(port_file.string() + ".partial");
    std::ofstream(partial) << (*server)->port() << "\n";
    std::error_code ec;
    std::filesystem::rename(partial, port_file, ec);
    if (ec) {
      std::fprintf(stderr, "ulmaren-translation-service: cannot write %s\n", port_file.c_str());
      return 1;
    }
  }

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  LOG_INFO(service::kLogTarget, "stopping");
  server->reset();
  return 0;
}
