#pragma once
// The cloud account service and document database the program's front-end talks to, played by the
// Firebase emulators on the loopback addresses a front-end built without cloud settings uses
// (127.0.0.1:9099 and 127.0.0.1:8080, project demo-ulmaren). The Auth emulator comes from the npm
// firebase-tools that scripts/test installs; the document database runs when the machine has Google's
// emulator jar and Java, and is left out otherwise (the sign-in does not need it).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_gui/e2e_session.hpp"

namespace e2e {

inline constexpr int kAuthEmulatorPort = 9099;
inline constexpr int kFirestoreEmulatorPort = 8080;
inline constexpr const char* kCloudProject = "demo-ulmaren";

// Whether the embedded front-end was built for the local emulators: no cloud project (or a demo- one)
// or an emulator among the VITE_* settings the bundler wrote into the script. (The emulators' default
// addresses are in every build's script, as the fallback of a build without settings.)
inline bool frontend_uses_emulators(const std::filesystem::path& dist) {
  // The value of `key` in the script's settings object ("KEY:`value`"), or empty.
  const auto setting = [](const std::string& script, const std::string& key) {
    const auto at = script.find(key + ":");
    if (at == std::string::npos || at + key.size() + 2 > script.size()) return std::string();
    const std::size_t start = at + key.size() + 2;
    return script.substr(start, script.find(script[start - 1], start) - start);
  };
  bool real_project = false;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist / "assets", error)) {
    if (entry.path().extension() != ".js") continue;
    const std::string script = read_file(entry.path());
    if (!setting(script, "VITE_FIREBASE_AUTH_EMULATOR").empty() || !setting(script, "VITE_FIRESTORE_EMULATOR").empty())
      return true;
    const std::string project = setting(script, "VITE_FIREBASE_PROJECT_ID");
    real_project = real_project || (!project.empty() && !project.starts_with("demo-"));
  }
  return !real_project;
}

inline bool loopback_port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // As the emulators bind it: connections of an earlier run waiting out TIME_WAIT do not count.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

inline bool answers(const std::string& url) {
  return std::system(("curl -fs -o /dev/null --max-time 2 '" + url + "'").c_str()) == 0;
}

class CloudEmulators {
 public:
  // `firebase` is the firebase-tools command; `work` a folder for the configuration and the logs. With
  // `accounts`, the Auth emulator reads its accounts from that folder when an earlier run left them
  // there and writes them there when it stops, as scripts/run keeps them.
  CloudEmulators(const std::filesystem::path& firebase, const std::filesystem::path& work,
                 const std::optional<std::filesystem::path>& accounts = std::nullopt)
      : keeps_accounts_(accounts.has_value()) {
    for (const int port : {kAuthEmulatorPort, kFirestoreEmulatorPort})
      if (!loopback_port_free(port)) {
        error_ = "port " + std::to_string(port) + " on 127.0.0.1 is taken; the emulators need it";
        return;
      }
    if (!std::filesystem::exists(firebase)) {
      error_ = firebase.string() + " is missing (scripts/install-ui-packages ui/tests/cloud/emulator installs it)";
      return;
    }
    std::ofstream(work / "firebase.json")
        << R"({ "emulators": { "auth": { "host": "127.0.0.1", "port": )" << kAuthEmulatorPort
        << R"( }, "hub": { "host": "127.0.0.1", "port": )" << free_loopback_port()
        << R"( }, "logging": { "host": "127.0.0.1", "port": )" << free_loopback_port()
        << R"( }, "ui": { "enabled": false } } })";
    std::vector<std::string> command{firebase.string(), "emulators:start", "--only", "auth", "--project", kCloudProject};
    if (accounts) {
      std::filesystem::create_directories(*accounts);
      if (std::filesystem::exists(*accounts / "firebase-export-metadata.json"))
        command.insert(command.end(), {"--import", accounts->string()});
      command.insert(command.end(), {"--export-on-exit", accounts->string()});
    }
    auth_.emplace(command, session_environment(), work / "auth.log", work, true);
    if (!ready("Auth emulator", *auth_, auth_url(), work / "auth.log")) return;

    const std::filesystem::path jar =
        "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar";
    if (std::filesystem::exists(jar) && std::system("command -v java >/dev/null") == 0) {
      firestore_.emplace(
          std::vector<std::string>{"java", "-Duser.language=en", "-cp", jar.string(),
                                   "com.google.cloud.datastore.emulator.firestore.CloudFirestore", "--host", "127.0.0.1",
                                   "--port", std::to_string(kFirestoreEmulatorPort), "--websocket_port",
                                   std::to_string(free_loopback_port()), "--project_id", kCloudProject,
                                   "--single_project_mode", "true"},
          session_environment(), work / "firestore.log", std::nullopt, true);
      (void)ready("Firestore emulator", *firestore_, firestore_url(), work / "firestore.log");
    } else {
      std::printf("cloud emulators: no Firestore emulator (%s or java missing); settings stay on this machine\n",
                  jar.c_str());
    }
  }
  ~CloudEmulators() {
    // The CLI stops its emulators on SIGINT (once: a second signal skips writing the accounts out, which
    // takes a while on a loaded machine); Java on SIGTERM.
    if (auth_) auth_->stop(SIGINT, keeps_accounts_ ? 60s : 10s);
    if (firestore_) firestore_->stop(SIGTERM, 10s);
  }
  CloudEmulators(const CloudEmulators&) = delete;
  CloudEmulators& operator=(const CloudEmulators&) = delete;

  // Empty when both are up (or the document database is absent); else what went wrong.
  [[nodiscard]] const std::string& error() const { return error_; }
  static std::string auth_url() { return "http://127.0.0.1:" + std::to_string(kAuthEmulatorPort) + "/"; }
  static std::string firestore_url() { return "http://127.0.0.1:" + std::to_string(kFirestoreEmulatorPort) + "/"; }

 private:
  bool ready(const std::string& name, Child& child, const std::string& url, const std::filesystem::path& log) {
    if (child.pid <= 0) {
      error_ = name + " could not be started";
      return false;
    }
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (answers(url)) return true;
      if (!child.running()) {
        error_ = name + " ended at start:\n" + read_file(log);
        return false;
      }
      std::this_thread::sleep_for(100ms);
    }
    error_ = name + " not ready after 60 s:\n" + read_file(log);
    return false;
  }

  bool keeps_accounts_ = false;
  std::string error_;
  std::optional<Child> auth_;
  std::optional<Child> firestore_;
};

}  // namespace e2e
