#pragma once
// Structured, levelled logging: events with a level, a target (module path such as
// "vorn_ocr::pipeline::vornocr"), a fixed message and named fields, inside named spans.
//
// Nothing passes until a filter is set: the filter comes from the environment variable ULMAREN_LOG,
// comma-separated directives, each a bare level ("info") or a target with a level
// ("vorn_ocr=debug"). The most specific matching target wins. A rejected event costs one level
// comparison when logged through the LOG_* macros.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"

namespace base::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

struct Field {
  std::string name;
  std::string value;
  friend bool operator==(const Field&, const Field&) = default;
};
using Fields = std::vector<Field>;

// A field in display form ("{}").
template <class T>
[[nodiscard]] Field field(std::string name, const T& value) {
  return Field{std::move(name), display(value)};
}
// A field in debug form ("{:?}").
template <class T>
[[nodiscard]] Field debug_field(std::string name, const T& value) {
  return Field{std::move(name), debug(value)};
}

struct SpanRecord {
  SpanRecord() = default;
  SpanRecord(std::string span_name, Fields span_fields, Level span_level = Level::Info, std::string span_target = {})
      : name(std::move(span_name)), fields(std::move(span_fields)), level(span_level), target(std::move(span_target)) {}

  std::string name;
  Fields fields;
  Level level = Level::Info;
  std::string target;  // empty for a span opened without one
};

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  Fields fields;
  std::vector<SpanRecord> spans;  // outermost first
  std::source_location location;
  std::chrono::system_clock::time_point time;

  // The value of the named field, or nullptr.
  [[nodiscard]] const std::string* field_value(std::string_view name) const;
};

class Filter {
 public:
  Filter() = default;
  // Unreadable directives are skipped; their texts go to `rejected` when given.
  [[nodiscard]] static Filter parse(std::string_view directives, std::vector<std::string>* rejected = nullptr);
  // From ULMAREN_LOG; unset or empty passes nothing. Unreadable directives are reported on stderr.
  [[nodiscard]] static Filter from_env();

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive allows.
  [[nodiscard]] Level max_level() const noexcept;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;  // most specific first
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

struct LineOptions {
  bool with_location = false;
  bool colour = false;
};
// Bytes of a message or of one field's value that a line shows; the rest is left out and its size noted.
inline constexpr std::size_t kMaxFieldValueBytes = 1024;
// One line: timestamp, level, spans, target, (location,) message and fields; no trailing newline.
// Messages and values may come from outside (pages, the screen, services), so each is written
// escaped: a backslash as "\\", control characters as "\n", "\r", "\t" or "\u{1b}", bidirectional
// controls and the line and paragraph separators as "\u{202e}", and a byte that is not well-formed
// UTF-8 as "\xff". A value can thus neither start a line of its own, send terminal escapes nor
// reorder what a reader sees, and every escape reads one way. A message or value longer than
// kMaxFieldValueBytes is cut there and followed by "… (N bytes)" with its whole size.
[[nodiscard]] std::string format_line(const Event& event, LineOptions options);

// Writes on the logging thread.
class ConsoleSink final : public Sink {
 public:
  ConsoleSink(std::FILE* stream, bool colour) : stream_(stream), colour_(colour) {}
  void write(const Event& event) override;

 private:
  std::mutex mutex_;
  std::FILE* stream_;
  bool colour_;
};

// Hands lines to a bounded queue written by one worker thread, so logging never waits for the disk;
// lines are dropped while the queue is full. Destruction writes out what is queued.
class FileSink final : public Sink {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;
  // Takes ownership of `file`.
  explicit FileSink(std::FILE* file, std::size_t capacity = kDefaultCapacity);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void write(const Event& event) override;
  // Blocks until every queued line is written and flushed.
  void flush();
  [[nodiscard]] std::uint64_t dropped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Keeps events in memory, for tests.
class CaptureSink final : public Sink {
 public:
  void write(const Event& event) override;
  [[nodiscard]] std::vector<Event> events() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Process-wide set-up. Safe to call from any thread.
void set_filter(Filter filter);
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const Sink* sink);

[[nodiscard]] bool enabled(Level level, std::string_view target) noexcept;
void emit(Level level, std::string_view target, std::string message, Fields fields = {},
          std::source_location location = std::source_location::current());

// Marks the events logged on this thread while it lives. Opening or closing a span logs nothing.
// A span is filtered like an event of its level and target, once, when it is opened: a span the
// filter rejects marks nothing.
class Span {
 public:
  Span(Level level, std::string_view target, std::string name, Fields fields = {});
  // A span without level or target, never filtered out.
  explicit Span(std::string name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // False when the filter rejected the span.
  [[nodiscard]] bool entered() const noexcept { return id_ != 0; }

 private:
  void open(SpanRecord record);
  std::uint64_t id_ = 0;
};

// For tests: captures every event (filter "trace" by default) while it lives, then restores the
// previous filter.
class ScopedCapture {
 public:
  explicit ScopedCapture(std::string_view filter = "trace");
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  [[nodiscard]] std::vector<Event> events() const { return sink_->events(); }
  // Events whose message equals `message` exactly.
  [[nodiscard]] std::vector<Event> with_message(std::string_view message) const;
  // Events of this level whose message contains `text`.
  [[nodiscard]] std::size_t count(Level level, std::string_view text) const;
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
  Filter previous_;
};

}  // namespace base::log

#define LOG_EVENT(level, target, ...)                                         \
  do {                                                                        \
    if (::base::log::enabled((level), (target))) {                            \
      ::base::log::emit((level), (target), __VA_ARGS__);                      \
    }                                                                         \
  } while (false)
#define LOG_ERROR(target, ...) LOG_EVENT(::base::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) LOG_EVENT(::base::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) LOG_EVENT(::base::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) LOG_EVENT(::base::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) LOG_EVENT(::base::log::Level::Trace, target, __VA_ARGS__)
