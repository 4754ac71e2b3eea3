/*
 * Starts logging in temporary folders, writes lines through the macros and reads back both the log
 * file and the console stream. The filter and colour variables are set before the start, and the
 * guard is flushed before anything is read. Other tests go below init_logging: one fills a
 * FileSink until it drops lines, and one lets two processes compete for the log file through
 * open_log_file.
 */
#include "logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_folder.hpp"

namespace ulmaren_lib::logging {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The stream is the one the logger wrote to, so its buffer is flushed and its position moved back
// to the start before reading.
std::string read_stream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  return text;
}

// Owns what one logging run needs. The destructor releases the guard before it closes the console,
// because logging may still use that stream while the guard lives. The folder member is destroyed
// after the destructor body, so it outlasts both.
struct Started {
  TempFolder folder{"logging"};
  std::FILE* console = std::tmpfile();
  std::shared_ptr<LogGuard> guard;
  std::filesystem::path log_file() const { return folder.path / "ulmaren-logs" / "app.log"; }
  ~Started() {
    guard.reset();
    std::fclose(console);
  }
  // Returns void because ASSERT_TRUE leaves the function with a plain return. It can be called
  // again after the guard has been reset.
  void start() {
    auto started = init_logging(LoggingSetup{.base_dir = folder.path, .console = console});
    ASSERT_TRUE(started) << started.error().message();
    guard = *started;
  }
};

TEST(Logging, WithoutFilterTheFileIsCreatedAndStaysEmpty) {
  ScopedEnv filter("ULMAREN_LOG", nullptr);
  Started s;
  s.start();
  LOG_ERROR("ulmaren_lib", "not recorded");
  s.guard->flush();
  ASSERT_TRUE(std::filesystem::exists(s.log_file()));
  EXPECT_EQ(read_file(s.log_file()), "");
  EXPECT_EQ(read_stream(s.console), "");
}

TEST(Logging, WithInfoTheFirstLineNamesTheFolderAndAStartEmptiesTheLastRun) {
  ScopedEnv filter("ULMAREN_LOG", "info");
  // Colour codes could split the text searched for in the console output below.
  ScopedEnv colour("NO_COLOR", "1");
  Started s;
  std::filesystem::create_directories(s.log_file().parent_path());
  std::ofstream(s.log_file()) << "a line of the previous run\n";
  s.start();
  LOG_WARN("ulmaren_lib::core_shell", "after start", {base::log::field("n", 2)});
  s.guard->flush();

  const std::string text = read_file(s.log_file());
  EXPECT_EQ(text.find("previous run"), std::string::npos);
  std::istringstream lines(text);
  std::string first, second;
  // init_logging writes the first line itself, so the test's own warning is expected as the
  // second.
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(first.find(" INFO ulmaren_lib::logging: "), std::string::npos) << first;
  EXPECT_NE(first.find("logging.cpp:"), std::string::npos) << first;  // the file shows source locations
  EXPECT_NE(first.find((s.folder.path / "ulmaren-logs").string()), std::string::npos) << first;
  EXPECT_NE(second.find(" WARN ulmaren_lib::core_shell: "), std::string::npos) << second;
  EXPECT_NE(second.find("after start n=2"), std::string::npos) << second;

  // The console shows the same events without source locations.
  const std::string console = read_stream(s.console);
  EXPECT_NE(console.find("ulmaren_lib::logging: Logging initialized"), std::string::npos) << console;
  EXPECT_EQ(console.find("logging.cpp:"), std::string::npos) << console;
}

TEST(Logging, ConsoleColoursFollowNoColorAndTheFileNeverHasThem) {
  struct Case {
    const char* no_color;
    bool coloured;
  };
  // Started is created inside the loop, so its guard is gone before the next round starts logging.
  // A second start while one is active ends the program, as the last test shows.
  for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    ScopedEnv filter("ULMAREN_LOG", "warn");
    ScopedEnv colour("NO_COLOR", c.no_color);
    Started s;
    s.start();
    LOG_WARN("ulmaren_lib", "coloured?");
    s.guard->flush();
    // ESC followed by "[" opens an ANSI colour sequence, so finding it once is enough.
    const bool has_colour = read_stream(s.console).find("\x1b[") != std::string::npos;
    EXPECT_EQ(has_colour, c.coloured) << (c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(read_file(s.log_file()).find("\x1b["), std::string::npos);
  }
}

TEST(Logging, AFolderThatCannotBeMadeIsTheOperatingSystemsError) {
  TempFolder folder("logging-blocked");
  const auto blocker = folder.path / "not-a-folder";
  std::ofstream(blocker) << "x";
  // The blocker is a regular file, so no log folder can be made below it.
  auto started = init_logging(LoggingSetup{.base_dir = blocker});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(started.error().chain().size(), 1u);  // no context added
}

TEST(Logging, TheFileQueueDropsLinesInsteadOfWaiting) {
  // The writer's file is a pipe nobody reads: once the pipe is full the worker blocks in write(), and
  // every line beyond the queue's capacity must be dropped without the caller waiting.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr std::size_t kCapacity = 64;
  auto sink = std::make_shared<base::log::FileSink>(::fdopen(fds[1], "w"), kCapacity);
  base::log::ScopedCapture capture("trace");
  base::log::add_sink(sink);
  const std::string payload(1024, 'x');
  // 2000 lines of at least 1 KiB come to about 2 MB. The queue holds 64 lines and a Linux pipe 64
  // KiB by default, so most of the lines find no room.
  for (int i = 0; i < 2000; ++i) LOG_INFO("t", payload);
  // The logger has to let go of the sink here, so that the reset below can drop the last reference
  // and close it.
  base::log::remove_sink(sink.get());
  EXPECT_GT(sink->dropped(), 0u);

  // The reader has to run before the sink is destroyed: writing out the queue into a full pipe
  // would otherwise block for good. Its loop ends when read returns 0, after the write end is
  // closed.
  std::thread reader([fd = fds[0]] {
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  sink.reset();  // writes out the queue and closes the pipe's write end
  reader.join();
  ::close(fds[0]);
}

TEST(Logging, ASecondInstanceNeverEmptiesTheRunningOnesLog) {
  TempFolder folder("logging-two");
  const auto logs = folder.path / "ulmaren-logs";
  std::filesystem::create_directories(logs);
  // The pipes put the two processes in step. A byte on to_second says that the first has its log
  // open and one line written; a byte on to_first lets it write the next.
  int to_first[2], to_second[2];
  ASSERT_EQ(::pipe(to_first), 0);
  ASSERT_EQ(::pipe(to_second), 0);
  char signal = 0;

  // The first instance, a process of its own, writes a line, and another once the second has started.
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  // The child leaves through _exit, so it does not run the test framework's remaining work or exit
  // handlers a second time. Codes 2 and 3 tell a wrong log file from a failed handshake.
  if (first == 0) {
    auto log = open_log_file(logs);
    if (!log || log->path != logs / "app.log") ::_exit(2);
    std::fputs("first, before\n", log->file);
    std::fflush(log->file);
    if (::write(to_second[1], "r", 1) != 1 || ::read(to_first[0], &signal, 1) != 1) ::_exit(3);
    std::fputs("first, after\n", log->file);
    std::fflush(log->file);
    ::_exit(0);
  }
  ASSERT_EQ(::read(to_second[0], &signal, 1), 1);
  auto second = open_log_file(logs);
  ASSERT_TRUE(second) << second.error().message();
  // The first process is waiting in read with app.log still open, so the second start has to move
  // on to another name.
  EXPECT_EQ(second->path, logs / "app-2.log");
  std::fputs("second\n", second->file);
  std::fflush(second->file);
  ASSERT_EQ(::write(to_first[1], "g", 1), 1);
  int status = 0;
  // Waiting for the child also makes sure that its hold on app.log has ended before the third
  // start asks for the file.
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {to_first[0], to_first[1], to_second[0], to_second[1]}) ::close(fd);

  // "first, before" and its newline are 14 bytes. Had the second start emptied the file, the
  // first's next write at offset 14 could have left 14 zero bytes in front of it.
  EXPECT_EQ(read_file(logs / "app.log"), "first, before\nfirst, after\n");  // whole, no hole
  EXPECT_EQ(read_file(logs / "app-2.log"), "second\n");

  // A third start while the second still runs, with the first gone: app.log is free again and emptied.
  auto third = open_log_file(logs);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->path, logs / "app.log");
  EXPECT_EQ(read_file(logs / "app.log"), "");
  EXPECT_EQ(read_file(logs / "app-2.log"), "second\n");
  std::fclose(third->file);
  std::fclose(second->file);
}

TEST(Logging, AFreshStartMakesFolderAndFileForTheUserAlone) {
  // With this mask, ordinary creation would give 0755 and 0644, so the private modes below can
  // only come from the logging code. The mask applies to the whole process and is put back
  // straight after the start.
  const mode_t previous = ::umask(022);
  Started s;
  s.start();
  ::umask(previous);
  struct stat folder {}, file {};
  ASSERT_EQ(::stat(s.log_file().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(s.log_file().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // A log left readable by an older run is made private when it is taken again.
  s.guard.reset();
  // The guard is released first, so that the next start takes the same app.log again and not a
  // second name.
  ASSERT_EQ(::chmod(s.log_file().c_str(), 0644), 0);
  s.start();
  ASSERT_EQ(::stat(s.log_file().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST(LoggingDeathTest, ASecondSubscriberStopsTheProgram) {
  // This style runs the test binary afresh for the death test instead of continuing in a bare
  // fork, which matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Started s;
        s.start();
        auto again = init_logging(LoggingSetup{.base_dir = s.folder.path, .console = s.console});
        (void)again;
      },
      ::testing::ExitedWithCode(101), "failed to set global default subscriber");
}

}  // namespace
}  // namespace ulmaren_lib::logging
