// Web storage that lasts: what a page keeps in local storage and IndexedDB is there again after the
// program is started anew with the same data folder, and every window sees the same storage.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform_gui/shell_session.hpp"

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;

constexpr const char* kPhaseVariable = "ULMAREN_TEST_STORAGE_PHASE";
constexpr const char* kFolderVariable = "ULMAREN_TEST_STORAGE_FOLDER";

constexpr const char* kOpenDatabase = R"(
  const db = await new Promise((ok, fail) => {
    const request = indexedDB.open('ulmaren-test', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('kv');
    request.onsuccess = () => ok(request.result);
    request.onerror = () => fail(request.error);
  });)";

// One run of the program: "write" stores values, "read" checks them. Started by the test below as a
// process of its own.
TEST(WebStorage, DISABLED_OneRun) {
  const char* phase = std::getenv(kPhaseVariable);
  const char* folder = std::getenv(kFolderVariable);
  ASSERT_TRUE(phase && folder);
  run_shell(gtk::Options{{"platform_gui_tests"}, {}, std::string(folder)}, [&](App& app) {
    if (std::string_view(phase) == "write") {
      EXPECT_EQ(eval(app, "Options", std::string("localStorage.setItem('i18nextLng', 'de');") + kOpenDatabase + R"(
        await new Promise((ok, fail) => {
          const tx = db.transaction('kv', 'readwrite');
          tx.objectStore('kv').put({uid: 'u1', token: 'abc'}, 'user');
          tx.oncomplete = ok;
          tx.onerror = () => fail(tx.error);
        });
        db.close();
        return true;)"),
                true);
      // Every window shares the storage.
      EXPECT_EQ(eval(app, "Scanner", "return localStorage.getItem('i18nextLng');"), "de");
    } else {
      for (const char* label : {"Results", "Login"}) {
        EXPECT_EQ(eval(app, label, "return localStorage.getItem('i18nextLng');"), "de") << label;
        const json user = eval(app, label, std::string(kOpenDatabase) + R"(
          const value = await new Promise((ok, fail) => {
            const request = db.transaction('kv').objectStore('kv').get('user');
            request.onsuccess = () => ok(request.result ?? null);
            request.onerror = () => fail(request.error);
          });
          db.close();
          return value;)");
        EXPECT_EQ(user, (json{{"uid", "u1"}, {"token", "abc"}})) << label;
      }
    }
  });
}

int run_phase(const std::string& phase, const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kPhaseVariable, phase.c_str(), 1);
    ::setenv(kFolderVariable, folder.c_str(), 1);
    ::execl("/proc/self/exe", "platform_gui_tests", "--gtest_also_run_disabled_tests",
            "--gtest_filter=WebStorage.DISABLED_OneRun", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WebStorage, LocalStorageAndIndexedDbOutliveARestart) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("ulmaren-webview-" + std::to_string(::getpid())) / "ulmaren" / "webview";
  std::filesystem::remove_all(folder.parent_path().parent_path());
  ASSERT_EQ(run_phase("write", folder), 0);
  ASSERT_EQ(run_phase("read", folder), 0);
  // The folder holds the sign-in: only its owner may read it.
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::remove_all(folder.parent_path().parent_path());
}

}  // namespace
}  // namespace platform
