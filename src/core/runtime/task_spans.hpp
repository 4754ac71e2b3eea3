#pragma once
// Log spans for coroutine tasks. A base::log::Span marks the events of the thread that opened it,
// so it must never be held across a suspension: the task may resume on another thread, and other
// tasks run on the same thread in between. A TaskSpans keeps the span records instead and re-enters
// them around each stretch of code that logs.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace ulmaren_lib::core::runtime {

class TaskSpans {
 public:
  class Entered {
   public:
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    Entered(Entered&&) = default;
    ~Entered() {
      while (!spans_.empty()) spans_.pop_back();  // innermost closes first
    }

   private:
    friend class TaskSpans;
    Entered() = default;
    std::vector<std::unique_ptr<base::log::Span>> spans_;
  };

  // These spans with one more inside them, filtered like an event of `level` and `target`.
  [[nodiscard]] TaskSpans with(base::log::Level level, std::string_view target, std::string name,
                               base::log::Fields fields = {}) const {
    TaskSpans out = *this;
    out.records_.push_back(base::log::SpanRecord{std::move(name), std::move(fields), level, std::string(target)});
    return out;
  }
  // These spans with one more inside them that is never filtered out.
  [[nodiscard]] TaskSpans with(std::string name, base::log::Fields fields = {}) const {
    TaskSpans out = *this;
    out.records_.push_back(base::log::SpanRecord{std::move(name), std::move(fields)});
    return out;
  }
  // Opens the spans on this thread until the result goes away. Never keep it across a co_await.
  [[nodiscard]] Entered enter() const {
    Entered entered;
    for (const auto& record : records_) {
      entered.spans_.push_back(record.target.empty()
                                   ? std::make_unique<base::log::Span>(record.name, record.fields)
                                   : std::make_unique<base::log::Span>(record.level, record.target, record.name,
                                                                       record.fields));
    }
    return entered;
  }
  [[nodiscard]] const std::vector<base::log::SpanRecord>& records() const noexcept { return records_; }

 private:
  std::vector<base::log::SpanRecord> records_;
};

}  // namespace ulmaren_lib::core::runtime
