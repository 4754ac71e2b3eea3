/*
 * Runs a chain of child processes joined by pipes and exchanges batches of NUL-terminated texts
 * with it. start() spawns the programs and keeps only the two outer ends, write_fd_ into the first
 * program and read_fd_ out of the last. run() starts the chain if needed, then drives both ends
 * from one poll loop until there is one answer per input. Its failures there go through stop(),
 * which kills and reaps the processes and resets the descriptors, so that the next run begins with
 * a fresh chain. write_fd_ doubles as the running flag.
 */
#include "translation_service/apertium_pipeline.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ulmaren_lib::translation_service::apertium {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errno_text(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

}  // namespace

Pipeline::~Pipeline() { stop(); }

// Also clears a half-started chain: a descriptor still at -1 is passed over, and pids_ holds just
// the programs spawned so far. SIGKILL goes to all of them before the first wait, so waitpid does
// not depend on a program reacting to its closed pipes.
void Pipeline::stop() {
  close_fd(write_fd_);
  close_fd(read_fd_);
  for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (const pid_t pid : pids_) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pids_.clear();
}

std::expected<void, std::string> Pipeline::start() {
  if (running()) return {};
  if (commands_.empty()) return std::unexpected("empty pipeline");
  // Every descriptor of ours is close-on-exec, so that no program inherits another chain's pipes.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe2", errno));
  // Stored before anything is spawned, so that a later failure closes it through stop().
  write_fd_ = input[1];
  // The read end for the next program. Each round gives it away and puts the new pipe's read end
  // in its place; the one left after the last round becomes read_fd_.
  int next_stdin = input[0];
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(next_stdin);
      if (devnull >= 0) ::close(devnull);
      stop();
      return std::unexpected(errno_text("pipe2", error));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the copy, so these streams survive the exec while the
    // original descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, next_stdin, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : commands_[i]) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The programs get the default signal mask and dispositions, not the service's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(next_stdin);
    ::close(output[1]);
    // The child has its own copies of the two ends closed above; an output[1] kept open here would
    // stop the next program from ever seeing the end of its input.
    next_stdin = output[0];
    if (spawned != 0) {
      ::close(next_stdin);
      if (devnull >= 0) ::close(devnull);
      stop();
      return std::unexpected(errno_text(commands_[i].front().c_str(), spawned));
    }
    pids_.push_back(pid);
  }
  if (devnull >= 0) ::close(devnull);
  read_fd_ = next_stdin;
  ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  return {};
}

std::expected<std::vector<std::string>, std::string> Pipeline::run(const std::vector<std::string>& inputs,
                                                                   std::chrono::milliseconds limit,
                                                                   std::size_t max_output) {
  std::vector<std::string> outputs;
  if (inputs.empty()) return outputs;
  // Output left over from an earlier run means the chain is out of step with its texts: start afresh.
  if (running()) {
    // A zero timeout only asks. Any event counts, so a chain whose output end has closed is
    // restarted here too.
    pollfd stale{read_fd_, POLLIN, 0};
    if (::poll(&stale, 1, 0) > 0) stop();
  }
  if (auto started = start(); !started) return std::unexpected(started.error());
  std::string pending;
  for (const auto& input : inputs) {
    pending += input;
    pending += '\0';
  }
  auto fail = [&](std::string reason) -> std::expected<std::vector<std::string>, std::string> {
    stop();
    return std::unexpected(std::move(reason));
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t written = 0;
  std::size_t received = 0;
  std::string current;
  // Writing and reading go together: a batch larger than the pipes hold would otherwise block both ends.
  while (outputs.size() < inputs.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("the engine did not answer in time");
    // Once everything is written the second slot holds -1, which poll ignores; a pipe with room
    // would otherwise wake the loop again and again.
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {written < pending.size() ? write_fd_ : -1, POLLOUT, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("poll", errno));
    }
    if (fds[1].revents & (POLLERR | POLLHUP)) return fail("the engine stopped reading");
    if (fds[1].revents & POLLOUT) {
      const ssize_t n = ::write(write_fd_, pending.data() + written, pending.size() - written);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(errno_text("write", errno));
      // The pipe may take only part of the batch; the rest waits for the next POLLOUT.
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n == 0) return fail("the engine ended");
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return fail(errno_text("read", errno));
      }
      received += static_cast<std::size_t>(n);
      if (received > max_output) return fail("the engine wrote too much");
      // An answer may span several reads, so `current` lives outside the loop, and one read may
      // complete several answers.
      for (ssize_t k = 0; k < n; ++k) {
        if (buffer[k] != '\0') {
          current += buffer[k];
          continue;
        }
        if (outputs.size() == inputs.size()) return fail("the engine answered more texts than it was given");
        outputs.push_back(std::move(current));
        current.clear();
      }
    }
  }
  // What follows the last answer belongs to no text: a chain that does so is out of step.
  if (!current.empty()) return fail("the engine answered more texts than it was given");
  return outputs;
}

}  // namespace ulmaren_lib::translation_service::apertium
