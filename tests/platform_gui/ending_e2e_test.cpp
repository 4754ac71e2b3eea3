// How the shell's event loop ends, each time in a process of its own (this test program started
// again): a page's restart from inside the loop, and a request to terminate, run the work for the end
// before anything else; the restart then starts the program again in place, with the same process id.
// Run in a session made by scripts/test (Xvfb, D-Bus, openbox).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform_gui/shell_session.hpp"

extern char** environ;

namespace platform {
namespace {

using namespace gui_test;
namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "ULMAREN_ENDING_TEST_FOLDER";
constexpr const char* kChildFilter = "--gtest_filter=ShellEndingChild.DISABLED_EndsAsAsked";
constexpr const char* kRunDisabled = "--gtest_also_run_disabled_tests";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

fs::path this_program() { return fs::read_symlink("/proc/self/exe"); }

// The child: a shell with the application's windows that ends as the file "how" in its folder says,
// noting its work for the end in "ending"; started again by a restart, it notes "restarted".
TEST(ShellEndingChild, DISABLED_EndsAsAsked) {
  const char* folder_text = std::getenv(kFolderVariable);
  ASSERT_NE(folder_text, nullptr) << "started by ShellEnding only";
  const fs::path folder(folder_text);
  if (fs::exists(folder / "ending")) {
    write_text(folder / "restarted", std::to_string(::getpid()));
    return;
  }
  const std::string how = read_text(folder / "how");
  const std::map<std::string, int> signals = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

  gtk::Options options = test_options(this_program());
  options.argv.assign({this_program().string(), kChildFilter, kRunDisabled});
  auto app = create_shell(std::move(options));
  ASSERT_NE(app, nullptr);
  const PageLoads pages(*app);
  app->on_ending([folder] { write_text(folder / "ending", std::to_string(::getpid())); });
  std::thread driver([&] {
    if (!pages.wait_for_all()) {
      ADD_FAILURE() << "the pages did not finish loading";
      app->exit(3);
      return;
    }
    if (how == "restart") {
      // As the Options page's "Restart now" does; the answer never comes, the program starts again.
      (void)eval(*app, "Options", "window.__ULMAREN_IPC__.invoke('shell:process.restart', {}); return 1;");
    } else {
      ::kill(::getpid(), signals.at(how));
    }
  });
  const int code = app->run();
  driver.join();
  // Only a request to terminate gets here.
  ASSERT_TRUE(signals.contains(how)) << how << " returned " << code;
  EXPECT_EQ(code, 128 + signals.at(how));
  EXPECT_TRUE(fs::exists(folder / "ending"));
}

TEST(ShellEnding, RestartAndRequestsToTerminateDoTheWorkForTheEndFirst) {
  for (const std::string how : {"restart", "SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(how);
    std::string pattern = (fs::temp_directory_path() / "ulmaren-ending-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder(pattern);
    write_text(folder / "how", how);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kFolderVariable) + "=" + folder.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = this_program().string(), filter = kChildFilter, disabled = kRunDisabled;
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    int status = 0;
    if (!wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 180s)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child never ended";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: status " << status;
    EXPECT_EQ(read_text(folder / "ending"), std::to_string(child)) << "no work for the end";
    if (how == "restart") {
      EXPECT_EQ(read_text(folder / "restarted"), std::to_string(child)) << "not started again in place";
    } else {
      EXPECT_FALSE(fs::exists(folder / "restarted"));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace
}  // namespace platform
