/*
 * Filters log events and passes them to the registered sinks. emit builds an event with copies of
 * the calling thread's open spans, checks the filter and calls the sinks while holding the
 * registry's shared lock. The console and file sinks render it through format_line, the file sink
 * leaving the disk work to its own thread, while the capture sink stores the event itself. The
 * filter and the sinks are process-wide and change only under the exclusive lock; the span stack
 * belongs to each thread.
 */
#include "base/log.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <shared_mutex>
#include <thread>

namespace base::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// The one process-wide subscriber.
struct Registry {
  // Copy of the filter's highest level, kept by set_filter, so that enabled can turn down a too
  // detailed level without taking the mutex.
  std::atomic<std::uint8_t> max_level{0};
  std::shared_mutex mutex;
  Filter filter;
  std::vector<std::shared_ptr<Sink>> sinks;
};

// A local static is built on first use, in a thread-safe way, so logging also works from the
// initialisers of other globals.
Registry& registry() {
  static Registry instance;
  return instance;
}

// The open spans of one thread, oldest first, each with the id by which its Span finds it again.
struct ThreadSpans {
  std::vector<std::pair<std::uint64_t, SpanRecord>> stack;
};
thread_local ThreadSpans t_spans;
// Starts at 1 because id 0 marks a Span that was never opened.
std::atomic<std::uint64_t> g_next_span_id{1};

void append_rfc3339(std::string& out, std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  // gmtime_r fills a local struct; plain gmtime shares one between threads, and several may format
  // lines at once.
  gmtime_r(&seconds, &utc);
  char buffer[40];
  const auto written = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  out.append(buffer, written);
  // Six digits with leading zeros: a remainder of 42 microseconds is written as ".000042Z".
  std::snprintf(buffer, sizeof buffer, ".%06lldZ", static_cast<long long>(micros % 1'000'000));
  out += buffer;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    case Level::Off: break;
  }
  return "";
}

// The length of the well-formed UTF-8 character at the start of `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF) and its code point; 0 when the bytes there are ill-formed.
std::size_t decode_utf8(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Needs at least one byte; append_escaped calls this only while text is left.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
    // encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, because byte(1) must not read past the end of a truncated
  // character.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return length;
}

// Characters that reorder or break the text around them where the log is read: the bidirectional
// embeddings, overrides, isolates and marks, and the line and paragraph separators.
bool is_layout_control(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// Written so that a reader can tell every byte of the value: a backslash doubled, control characters
// (C0, DEL, C1), layout controls as "\u{..}", a byte that is not part of well-formed UTF-8 as "\x..";
// everything else as it is.
void append_escaped(std::string& out, std::string_view text) {
  auto escaped = [&out](const char* form, unsigned code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, form, code);
    out += buffer;
  };
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(text, code);
    if (length == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one: C3 followed by "A" is
      // written as "\xc3A".
      escaped("\\x%02x", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (code == '\\') {
      out += "\\\\";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || is_layout_control(code)) {
      escaped("\\u{%x}", static_cast<unsigned>(code));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

// A message or a field's value, escaped, and cut at kMaxFieldValueBytes (never inside a UTF-8
// character).
void append_value(std::string& out, std::string_view value) {
  if (value.size() <= kMaxFieldValueBytes) {
    // The limit counts bytes before escaping, so the written form may be longer.
    append_escaped(out, value);
    return;
  }
  // Back to the start of the character the cut falls in; a character has at most three bytes after
  // its first, and ill-formed bytes are escaped one by one anyway.
  std::size_t cut = kMaxFieldValueBytes;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80; ++back) --cut;
  // Still a continuation byte after three steps back means the bytes are ill-formed, so the cut
  // returns to the full limit.
  if ((static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) cut = kMaxFieldValueBytes;
  append_escaped(out, value.substr(0, cut));
  out += "\xE2\x80\xA6 (";  // "…"
  out += std::to_string(value.size());
  out += " bytes)";
}

void append_fields(std::string& out, const Fields& fields) {
  for (const auto& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    append_value(out, f.value);
  }
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

// Returns the first field of that name, or null. The pointer refers into this event and is valid
// only while its fields stay unchanged.
const std::string* Event::field_value(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// Parses a comma-separated list of "level", "target" or "target=level" items. With
// "warn,vorn_ocr=debug" the first item gets the empty target, which matches everything, and the
// second applies to targets starting with "vorn_ocr". An item that cannot be read is skipped and
// the others still apply.
Filter Filter::parse(std::string_view directives, std::vector<std::string>* rejected) {
  Filter filter;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const std::string_view item = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    std::optional<Level> level;
    std::string target;
    if (eq == std::string_view::npos) {
      level = parse_level(item);
      // A bare target ("vorn_ocr") means everything of that target.
      if (!level && valid_target(item)) {
        level = Level::Trace;
        target = std::string(item);
      }
    } else {
      const auto name = trim(item.substr(0, eq));
      level = parse_level(trim(item.substr(eq + 1)));
      // An empty or malformed name voids the item, so "=info" is rejected instead of becoming a
      // default level.
      if (level && !valid_target(name)) level.reset();
      target = std::string(name);
    }
    if (!level) {
      if (rejected) rejected->emplace_back(item);
      continue;
    }
    // The last directive for a target wins: "info,debug" leaves only debug.
    std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
    filter.directives_.push_back(Directive{std::move(target), *level});
  }
  // Longest target first, so that enabled can stop at the first prefix that matches, which is the
  // most specific one. The empty target ends up last.
  std::ranges::stable_sort(filter.directives_, std::ranges::greater{},
                           [](const Directive& d) { return d.target.size(); });
  return filter;
}

Filter Filter::from_env() {
  const char* value = std::getenv("ULMAREN_LOG");
  // An empty filter enables nothing, so without the variable there is no output.
  if (value == nullptr) return Filter{};
  std::vector<std::string> rejected;
  Filter filter = parse(value, &rejected);
  for (const auto& text : rejected) {
    std::fprintf(stderr, "ignoring log filter directive \"%s\"\n", text.c_str());
  }
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  if (level == Level::Off) return false;
  for (const auto& d : directives_) {
    // The first match decides even when it says no: with "debug,vorn_ocr=warn" an info event from
    // "vorn_ocr" is refused although the default would let it pass. Matching goes by characters,
    // so "vorn" also covers "vorn_ocr".
    if (target.starts_with(d.target)) return level <= d.level;
  }
  return false;
}

Level Filter::max_level() const noexcept {
  Level max = Level::Off;
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

// Renders one event as a single line without the final newline, which the sinks add. Escaping in
// append_value keeps line breaks in messages and values from splitting it.
std::string format_line(const Event& event, LineOptions options) {
  std::string out;
  out.reserve(128 + event.message.size());
  append_rfc3339(out, event.time);
  out += ' ';
  const auto name = level_name(event.level);
  if (options.colour) out += level_colour(event.level);
  // Right-aligns the level to five columns: "INFO" gets one space, "ERROR" none. The min keeps the
  // unsigned subtraction from wrapping.
  out.append(5 - std::min<std::size_t>(5, name.size()), ' ');
  out += name;
  if (options.colour) out += "\x1b[0m";
  out += ' ';
  // Outermost span first, each written like "read{page=3}: ".
  for (const auto& span : event.spans) {
    out += span.name;
    if (!span.fields.empty()) {
      out += '{';
      for (std::size_t i = 0; i < span.fields.size(); ++i) {
        if (i != 0) out += ' ';
        out += span.fields[i].name;
        out += '=';
        append_value(out, span.fields[i].value);
      }
      out += '}';
    }
    out += ": ";
  }
  out += event.target;
  out += ": ";
  if (options.with_location && event.location.file_name()[0] != '\0') {
    std::string_view file = event.location.file_name();
    // Shortens a build path to start at its last "src" folder: "/build/src/base/log.cpp" becomes
    // "src/base/log.cpp". A path without one stays whole.
    if (const auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    out += file;
    out += ':';
    out += std::to_string(event.location.line());
    out += ": ";
  }
  append_value(out, event.message);
  append_fields(out, event.fields);
  return out;
}

void ConsoleSink::write(const Event& event) {
  std::string line = format_line(event, LineOptions{.with_location = false, .colour = colour_});
  line += '\n';
  // The line is formatted before locking, so threads wait only for the output itself; writing it
  // whole under the lock keeps lines from mixing.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

// Shared by the logging threads and the worker. The mutex guards queue, dropped, writing and stop;
// file and capacity are set before the worker starts, and only the worker writes to file until it
// has been joined.
struct FileSink::State {
  std::FILE* file;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<std::string> queue;
  std::uint64_t dropped = 0;
  // True while the worker writes a batch it has taken out of the queue. Without it, flush would
  // see an empty queue and return too early.
  bool writing = false;
  bool stop = false;
  std::thread worker;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      // Stopping waits for an empty queue, so lines accepted before the destructor ran are still
      // written.
      if (queue.empty() && stop) break;
      std::deque<std::string> batch;
      // Taking the whole queue at once lets the slow file output run unlocked, while other threads
      // go on queueing.
      batch.swap(queue);
      writing = true;
      lock.unlock();
      for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), file);
      std::fflush(file);
      lock.lock();
      writing = false;
      drained.notify_all();
    }
  }
};

// Takes over the file, which the destructor closes. The thread starts last because it reads the
// members set before it.
FileSink::FileSink(std::FILE* file, std::size_t capacity) : state_(std::make_unique<State>()) {
  state_->file = file;
  state_->capacity = capacity;
  state_->worker = std::thread([state = state_.get()] { state->run(); });
}

FileSink::~FileSink() {
  {
    // Setting stop under the mutex keeps the worker from missing the wake-up between testing its
    // condition and going to sleep. The file may be closed only after the join, since the worker
    // may still be writing to it.
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->worker.join();
  std::fclose(state_->file);
}

void FileSink::write(const Event& event) {
  std::string line = format_line(event, LineOptions{.with_location = true, .colour = false});
  line += '\n';
  {
    std::lock_guard lock(state_->mutex);
    // A full queue drops the new line and counts it, so a slow disk never blocks the thread that
    // logs. The capacity is in lines, without the batch being written.
    if (state_->queue.size() >= state_->capacity) {
      ++state_->dropped;
      return;
    }
    state_->queue.push_back(std::move(line));
  }
  state_->wake.notify_one();
}

// Blocks until the queue is empty and the last batch has been written; lines that other threads
// add meanwhile can prolong the wait.
void FileSink::flush() {
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock, [&] { return state_->queue.empty() && !state_->writing; });
}

std::uint64_t FileSink::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void CaptureSink::write(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

// Returns a copy, so the caller can go through it while other threads keep logging.
std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void set_filter(Filter filter) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // Must come before the move below, which takes the directives out of the parameter.
  r.max_level.store(static_cast<std::uint8_t>(filter.max_level()), std::memory_order_relaxed);
  r.filter = std::move(filter);
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

void remove_sink(const Sink* sink) {
  auto& r = registry();
  // The exclusive lock waits for emit calls in progress, so once this returns the registry no
  // longer writes to the sink.
  std::unique_lock lock(r.mutex);
  std::erase_if(r.sinks, [&](const auto& s) { return s.get() == sink; });
}

bool enabled(Level level, std::string_view target) noexcept {
  auto& r = registry();
  // A stale value here is harmless to emit, which tests the filter again under the lock.
  if (static_cast<std::uint8_t>(level) > r.max_level.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(r.mutex);
  return r.filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message, Fields fields, std::source_location location) {
  Event event;
  event.level = level;
  event.target = std::string(target);
  event.message = std::move(message);
  event.fields = std::move(fields);
  event.location = location;
  event.time = std::chrono::system_clock::now();
  event.spans.reserve(t_spans.stack.size());
  // Copies, so that a sink may keep the event after the spans have closed.
  for (const auto& [id, span] : t_spans.stack) event.spans.push_back(span);

  auto& r = registry();
  // Held while the sinks write, so a sink's write must not call set_filter, add_sink or
  // remove_sink: they would wait for this lock forever.
  std::shared_lock lock(r.mutex);
  if (!r.filter.enabled(level, target)) return;
  for (const auto& sink : r.sinks) sink->write(event);
}

Span::Span(Level level, std::string_view target, std::string name, Fields fields) {
  // A span that is filtered out stays off the stack, and later events do not show it.
  if (!enabled(level, target)) return;
  open(SpanRecord{std::move(name), std::move(fields), level, std::string(target)});
}

Span::Span(std::string name, Fields fields) { open(SpanRecord{std::move(name), std::move(fields)}); }

void Span::open(SpanRecord record) {
  id_ = g_next_span_id.fetch_add(1, std::memory_order_relaxed);
  t_spans.stack.emplace_back(id_, std::move(record));
}

// Has to run on the thread that opened the span, because it searches that thread's own stack.
Span::~Span() {
  if (id_ == 0) return;
  // Remove this span wherever it stands, so an out-of-order close cannot drop another one.
  auto& stack = t_spans.stack;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->first == id_) {
      // A reverse iterator's base points one past its element, so the base of the next one is the
      // element itself.
      stack.erase(std::next(it).base());
      break;
    }
  }
}

// Replaces the process-wide filter for its lifetime, so events from other threads are captured
// too, and sinks already registered keep receiving. Captures must end in reverse order of their
// creation, since each restores the filter it found.
ScopedCapture::ScopedCapture(std::string_view filter) : sink_(std::make_shared<CaptureSink>()) {
  {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    previous_ = r.filter;
  }
  set_filter(Filter::parse(filter));
  add_sink(sink_);
}

ScopedCapture::~ScopedCapture() {
  // Removed before the old filter returns, so that events only the old filter allows do not land
  // in the capture.
  remove_sink(sink_.get());
  set_filter(previous_);
}

std::vector<Event> ScopedCapture::with_message(std::string_view message) const {
  std::vector<Event> out;
  for (auto& e : sink_->events()) {
    // Moves out of the copy that events() returned; the sink keeps its own events.
    if (e.message == message) out.push_back(std::move(e));
  }
  return out;
}

// Matches any part of the message, unlike with_message, which needs the whole text; an empty text
// counts every event of the level.
std::size_t ScopedCapture::count(Level level, std::string_view text) const {
  std::size_t n = 0;
  for (const auto& e : sink_->events()) {
    if (e.level == level && e.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace base::log
