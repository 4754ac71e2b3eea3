#include "core_shell/app_manager/settings_manager/settings_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core_shell/support/shell_fixture.hpp"

namespace ulmaren_lib::core_shell::app_manager::settings_manager {
namespace {

using core_shell_test::read_file;
using core_shell_test::TempDir;

// A burst of saves while the writer is busy: the bytes are made on the writer's thread, and only for
// the last request, so the thread that changes the settings serialises nothing.
TEST(SettingsFileWriter, ABurstOfSavesIsRenderedOnceOnTheWritersThreadWithTheLastRequest) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  SettingsFileWriter writer;

  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  writer.write_rendered(path, [&started, released]() -> std::optional<std::string> {
    started.set_value();
    released.wait();
    return "first";
  });
  started.get_future().wait();  // the writer is busy with the first save

  std::mutex mutex;
  std::vector<std::thread::id> render_threads;
  for (int i = 0; i < 100; ++i)
    writer.write_rendered(path, [&, i]() -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      render_threads.push_back(std::this_thread::get_id());
      return "save " + std::to_string(i);
    });
  release.set_value();
  writer.flush();

  EXPECT_EQ(read_file(path), "save 99");
  ASSERT_EQ(render_threads.size(), 1u);
  EXPECT_NE(render_threads.front(), std::this_thread::get_id());

  // Nothing to write leaves the file as it is.
  writer.write_rendered(path, []() -> std::optional<std::string> { return std::nullopt; });
  writer.flush();
  EXPECT_EQ(read_file(path), "save 99");
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::app_manager::settings_manager
