#pragma once
// A started chain of Apertium's programs, each one's output piped into the next, kept running between
// requests: a batch of texts is written in one go, each text ended by a NUL, and the chain answers
// each with its output ended by a NUL. Start-up is paid once, not per request.
//
// Not thread-safe: the caller serialises runs. A run that fails or overruns its time leaves the chain
// stopped; the next run starts it again. When the service ends, the first program reads the end of
// its input and the chain ends behind it.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "translation_service/apertium_modes.hpp"

namespace ulmaren_lib::translation_service::apertium {

class Pipeline {
 public:
  explicit Pipeline(std::vector<Command> commands) : commands_(std::move(commands)) {}
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the chain when it is not running. Fails with the reason (a program that cannot be started).
  [[nodiscard]] std::expected<void, std::string> start();
  [[nodiscard]] bool running() const noexcept { return write_fd_ >= 0; }

  // Every input through the chain, in order: one output per input (without its NUL). An input must not
  // hold a NUL. Fails with the reason, the chain stopped, when it dies, writes more than `max_output`
  // bytes, or does not answer within `limit`.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> run(const std::vector<std::string>& inputs,
                                                                         std::chrono::milliseconds limit,
                                                                         std::size_t max_output = std::size_t{64} << 20);

  // The chain's processes, for measuring their memory.
  [[nodiscard]] const std::vector<pid_t>& processes() const noexcept { return pids_; }

  void stop();

 private:
  std::vector<Command> commands_;
  std::vector<pid_t> pids_;
  int write_fd_ = -1;
  int read_fd_ = -1;
};

}  // namespace ulmaren_lib::translation_service::apertium
