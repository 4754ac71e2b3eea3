#pragma once
// scripts/package run on this build, as the package tests call it: its exit status and everything it
// wrote, and the version the built program tells.
#include <string>

#include "app_gui/program_session.hpp"

namespace e2e {

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

inline int run(const std::string& command) {
  std::printf("$ %s\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str());
}

struct PackageRun {
  int status = -1;
  std::string output;  // both streams
};

// scripts/package --build-dir <this build> `arguments`.
inline PackageRun package(const std::string& arguments) {
  const std::string command =
      std::string(ULMAREN_SOURCE_DIR) + "/scripts/package --build-dir " + ULMAREN_BUILD_DIR + " " + arguments;
  std::printf("$ %s\n", command.c_str());
  std::string output = command_output(command + " 2>&1; echo \"status=$?\"");
  const auto mark = output.rfind("status=");
  PackageRun result;
  if (mark == std::string::npos) return result;
  result.status = std::stoi(output.substr(mark + 7));
  result.output = output.substr(0, mark);
  std::printf("%s", result.output.c_str());
  return result;
}

// The version this build's program was built as ("ulmaren --version").
inline std::string built_version() {
  const std::string answer = command_output(std::string(ULMAREN_BUILD_DIR) + "/bin/ulmaren --version");
  return answer.starts_with("ulmaren ") ? answer.substr(8) : "";
}

inline std::string package_name(const std::string& version) { return "ulmaren-" + version + "-linux-x86_64.tar.gz"; }

}  // namespace e2e
