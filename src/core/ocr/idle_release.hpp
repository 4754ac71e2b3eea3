#pragma once
// Giving the engines' working memory back once the program has stopped reading. A reading leaves the
// model runs' arena and the heap's freed pages in place for the next one: giving them back after
// every reading cost each reading a model run and a heap trim and refilled the arena on the next,
// while a program waiting in the tray should not hold them. They are given back after an idle spell.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ulmaren_lib::core::ocr::vorn_ocr {

class OcrEngine;

class IdleRelease {
 public:
  static constexpr std::chrono::milliseconds kDefaultSpell{2000};

  explicit IdleRelease(std::chrono::milliseconds spell = kDefaultSpell) : spell_(spell) {}
  IdleRelease(const IdleRelease&) = delete;
  IdleRelease& operator=(const IdleRelease&) = delete;
  // Gives back nothing more; waits for a giving-back under way.
  ~IdleRelease();

  // Held for the time of one reading with `engine`; when the last one held ends and no other begins
  // within the spell, every engine read with since the last giving-back gives its working memory back
  // (`OcrEngine::release_working_memory`), and then the heap its free pages.
  class Reading {
   public:
    Reading(Reading&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    Reading& operator=(Reading&&) = delete;
    ~Reading();

   private:
    friend class IdleRelease;
    explicit Reading(IdleRelease* owner) : owner_(owner) {}
    IdleRelease* owner_;
  };
  [[nodiscard]] Reading begin(std::shared_ptr<const OcrEngine> engine);

  // How many times the working memory has been given back.
  [[nodiscard]] std::size_t releases() const;

 private:
  void end();
  void wait_and_release();

  const std::chrono::milliseconds spell_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<const OcrEngine>> used_;
  std::size_t running_ = 0;
  std::chrono::steady_clock::time_point last_end_{};
  std::size_t releases_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // started with the first reading
};

}  // namespace ulmaren_lib::core::ocr::vorn_ocr
