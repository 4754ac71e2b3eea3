/*
 * Sends a batch of texts to the translation service in one POST and returns the translations in
 * the same order. translate_texts takes the URL and timeout from the environment on each call,
 * builds the body with TranslateRequest::to_json and awaits the HTTP client. A blocking task then
 * runs read_reply, which checks the status, parses the body and compares the counts. Parsing feeds
 * JSON events to a ResponseReader, which fills the response as they arrive. Error texts quote the
 * body through body_preview, which removes echoes of the token before shortening.
 */
#include "core/translate.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_set>

#include "base/log.hpp"
#include "core/env.hpp"
#include "core/http/client.hpp"
#include "core/http/status.hpp"
#include "base/utf8.hpp"

#ifndef ULMAREN_DEFAULT_TRANSLATION_URL
#error "ULMAREN_DEFAULT_TRANSLATION_URL must come from the build"
#endif

namespace ulmaren_lib::core::translate {
namespace {

constexpr std::uint64_t kDefaultTimeoutSeconds = 15;
constexpr std::size_t kPreviewBytes = 512;

std::string json_string(const std::string& text) {
  // Invalid UTF-8 cannot be written as JSON text; such bytes become U+FFFD rather than failing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the reply object member by member, so that duplicates can be told apart and unknown members
// skipped whatever their value.
class ResponseReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Keeps a reference, so `out` must outlive the reader. Values are stored as they arrive: after a
  // failure `out` may be half filled, and parse() then drops it.
  explicit ResponseReader(LocalTranslationResponse& out) : out_(out) {}

  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  [[nodiscard]] bool finished() const noexcept { return finished_; }

  // A null `elapsed_ms` counts as absent and leaves the optional empty. A null `translated_text`
  // goes on to scalar() and fails there.
  bool null() override {
    if (is_member_value(Member::Elapsed)) return member_done();
    return scalar("null");
  }
  bool boolean(bool) override { return scalar("a boolean"); }
  // The library reports numbers with a minus sign here and other integers through number_unsigned.
  // So -5 is refused for `elapsed_ms`, while -0 arrives as 0 and is stored.
  bool number_integer(number_integer_t value) override {
    if (is_member_value(Member::Elapsed)) {
      if (value < 0) return fail("invalid value: integer `" + std::to_string(value) + "`, expected u64 for `elapsed_ms`");
      out_.elapsed_ms = static_cast<std::uint64_t>(value);
      return member_done();
    }
    return scalar("an integer");
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (is_member_value(Member::Elapsed)) {
      out_.elapsed_ms = value;
      return member_done();
    }
    return scalar("an integer");
  }
  // Integers that do not fit in 64 bits also arrive here as floating point, so
  // 18446744073709551616 for `elapsed_ms` is refused, not rounded.
  bool number_float(number_float_t, const string_t& text) override {
    if (is_member_value(Member::Elapsed)) return fail("invalid type: floating point `" + text + "`, expected u64 for `elapsed_ms`");
    return scalar("a floating point number");
  }
  bool string(string_t& value) override {
    if (depth_ == 2 && in_translations_) {
      out_.translated_text.push_back(std::move(value));
      return true;
    }
    return scalar("a string");
  }
  bool binary(binary_t&) override { return scalar("binary data"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (!value_allowed("a map")) return false;
    ++depth_;
    return true;
  }
  // Names count at depth 1 only, so an `elapsed_ms` nested in an unknown member is skipped with
  // it. Both spellings of the translations share one flag, so a reply that has both fails as a
  // duplicate.
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (name == "translated_text" || name == "translatedText") {
      if (seen_translations_) return fail("duplicate field `translated_text`");
      seen_translations_ = true;
      member_ = Member::Translations;
    } else if (name == "elapsed_ms") {
      if (seen_elapsed_) return fail("duplicate field `elapsed_ms`");
      seen_elapsed_ = true;
      member_ = Member::Elapsed;
    } else {
      member_ = Member::Other;
    }
    return true;
  }
  // Depth 0 means the outer object has closed, the first point where `translated_text` is known to
  // be missing. Depth 1 means an unknown member's object has ended and the next key may come.
  bool end_object() override {
    --depth_;
    if (depth_ == 0) {
      if (!seen_translations_) return fail("missing field `translated_text`");
      finished_ = true;
    } else if (depth_ == 1) {
      member_ = Member::None;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("invalid type: sequence, expected struct LocalTranslationResponse");
    // Tested before value_allowed(), which would refuse a nested value for this member at depth 1.
    if (is_member_value(Member::Translations)) {
      in_translations_ = true;
      ++depth_;
      return true;
    }
    if (!value_allowed("a sequence")) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) {
      in_translations_ = false;
      member_ = Member::None;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  // Owner of the next value at depth 1: set by key() and back to None once that value is consumed.
  enum class Member { None, Translations, Elapsed, Other };

  [[nodiscard]] bool is_member_value(Member member) const noexcept { return depth_ == 1 && member_ == member; }
  bool member_done() {
    member_ = Member::None;
    return true;
  }
  // A nested value other than a translation: fine inside unknown members, wrong elsewhere.
  bool value_allowed(const char* what) {
    if (depth_ == 2 && in_translations_) return fail(std::string("invalid type: ") + what + ", expected a string");
    if (depth_ == 1 && member_ == Member::Translations) return fail(std::string("invalid type: ") + what + ", expected a sequence");
    if (depth_ == 1 && member_ == Member::Elapsed) return fail(std::string("invalid type: ") + what + ", expected u64");
    return true;
  }
  // Handles scalars that are not stored. value_allowed() must run before member_ is cleared, since
  // it reads member_ to tell a misplaced value from one to skip.
  bool scalar(const char* what) {
    if (depth_ == 0) return fail(std::string("invalid type: ") + what + ", expected struct LocalTranslationResponse");
    if (!value_allowed(what)) return false;
    if (depth_ == 1) member_ = Member::None;
    return true;
  }
  // Keeps the first message and returns false, which makes the library stop parsing.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  LocalTranslationResponse& out_;
  // Objects and arrays now open: 0 before the outer object, 1 among its members, 2 inside a
  // member's own array or object.
  std::size_t depth_ = 0;
  Member member_ = Member::None;
  bool in_translations_ = false;
  bool seen_translations_ = false;
  bool seen_elapsed_ = false;
  bool finished_ = false;
  std::string error_;
};

// Multiplying a huge count by 1000 would overflow, so it becomes the longest duration instead; 15
// gives 15000 ms.
std::chrono::milliseconds to_millis(std::uint64_t seconds) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  if (seconds > kMax) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(seconds) * 1000);
}

}  // namespace

std::string_view default_translation_service_url() noexcept { return ULMAREN_DEFAULT_TRANSLATION_URL; }

std::string translation_service_url() {
  if (auto url = env::var("ULMAREN_URL")) return *std::move(url);
  return std::string(default_translation_service_url());
}

std::uint64_t parse_timeout_seconds(const std::optional<std::string>& value) noexcept {
  if (!value) return kDefaultTimeoutSeconds;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  // An empty value or a lone "+" has no digit for the loop to reject and would otherwise come out
  // as 0 seconds.
  if (text.empty()) return kDefaultTimeoutSeconds;
  std::uint64_t seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefaultTimeoutSeconds;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // gives exactly the 64-bit maximum and passes, while 6 lowers the limit to 1844674407370955160
    // and yields the default.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultTimeoutSeconds;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

std::string redact_token_echoes(std::string_view body, std::string_view secret) {
  if (secret.empty()) return std::string(body);
  // A service may echo the token cut short or in another case: every stretch of the body whose windows
  // of `run` bytes all occur in the token, case aside, goes.
  const std::size_t run = std::min(kRedactedRunBytes, secret.size());
  if (body.size() < run) return std::string(body);
  // tolower is undefined for negative char values, hence the cast. Folding works byte for byte, so
  // an offset found in `folded` also holds in `body`, whose original case is what gets copied out.
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::string token(secret);
  std::ranges::transform(token, token.begin(), lower);
  std::string folded(body);
  std::ranges::transform(folded, folded.begin(), lower);
  // The views point into `token`, so it is lowered first and must stay unchanged while the set is
  // in use. A 20-byte secret gives windows at offsets 0 to 4.
  std::unordered_set<std::string_view> windows;
  for (std::size_t at = 0; at + run <= token.size(); ++at) windows.insert(std::string_view(token).substr(at, run));

  std::string out;
  std::size_t copied = 0;  // body bytes before this are written out or redacted
  std::size_t covered = 0;  // end of the stretch being redacted, when past `copied`
  const auto flush_stretch = [&] {
    out += "<redacted>";
    copied = covered;
  };
  // With secret "abcd" and body "x ABCDabcd y", the match at 2 writes "x " and sets `covered` to
  // 6. The match at 6 touches that stretch and extends it to 10, so the result is "x <redacted>
  // y". A match beyond `covered` would first flush the pending stretch, then copy the text
  // between.
  for (std::size_t at = 0; at + run <= folded.size(); ++at) {
    if (!windows.contains(std::string_view(folded).substr(at, run))) continue;
    if (at > covered || covered == copied) {
      if (covered > copied) flush_stretch();
      out.append(body.substr(copied, at - copied));
      copied = at;
    }
    covered = at + run;
  }
  if (covered > copied) flush_stretch();
  out.append(body.substr(copied));
  return out;
}

std::string body_preview(std::string_view body, std::size_t max_bytes, std::string_view secret) {
  // Redaction comes before the cut: a token starting 12 bytes before the limit would leave a piece
  // shorter than kRedactedRunBytes, which would no longer be recognised as an echo.
  const std::string redacted = redact_token_echoes(body, secret);
  body = redacted;
  if (!base::utf8::is_valid(body)) return "<non-utf8 body>";
  const std::string_view trimmed = base::utf8::trim_white_space(body);
  if (trimmed.size() <= max_bytes) return std::string(trimmed);
  std::string preview(base::utf8::prefix_at_boundary(trimmed, max_bytes));
  preview += "\xE2\x80\xA6";  // …
  return preview;
}

std::string TranslateRequest::to_json() const {
  std::string out = "{\"q\":[";
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (i != 0) out += ',';
    out += json_string(q[i]);
  }
  out += "],\"target\":" + json_string(target);
  if (source) out += ",\"source\":" + json_string(*source);
  out += ",\"format\":" + json_string(format);
  out += ",\"provider\":" + json_string(provider);
  if (context) out += ",\"context\":" + json_string(*context);
  out += '}';
  return out;
}

std::expected<LocalTranslationResponse, std::string> LocalTranslationResponse::parse(std::string_view body) {
  // The JSON reader would skip a byte-order mark; the service's replies are JSON text without one.
  if (body.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string("expected value at line 1 column 1: unexpected byte-order mark"));
  }
  LocalTranslationResponse response;
  ResponseReader reader(response);
  bool ok = false;
  try {
    // The last argument makes the parse strict, so anything but white space after the closing
    // brace is an error even though the object itself was complete.
    ok = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok || !reader.finished()) {
    return std::unexpected(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  }
  return response;
}

namespace {

// Status, body and count checks of a reply to a request of `count` texts. `secret` is kept out of the
// previews.
AppResult<std::vector<std::string>> read_reply(const http::Response& reply, std::size_t count,
                                               std::string_view secret) {
  const std::string status = http::status_text(reply.status);
  LOG_DEBUG(kLogTarget, "translate API response",
            {base::log::field("status", status), base::log::field("body_len", reply.body.size())});
  // Judged before parsing, as an error reply need not be JSON at all.
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(AppError(
        base::format("translate API returned {}: {}", status, body_preview(reply.body, kPreviewBytes, secret))));
  }
  auto parsed = LocalTranslationResponse::parse(reply.body);
  if (!parsed) {
    return std::unexpected(AppError(std::move(parsed).error())
                               .context(base::format("failed to deserialize success payload into "
                                                     "LocalTranslationResponse. Body preview: {}",
                                                     body_preview(reply.body, kPreviewBytes, secret))));
  }
  const std::size_t got = parsed->translated_text.size();
  // Translations are matched to texts by position, so one too many or too few makes the whole
  // reply unusable.
  if (got != count) {
    LOG_WARN(kLogTarget, "translated_text length mismatch",
             {base::log::field("expected", count), base::log::field("got", got)});
    return std::unexpected(
        AppError(base::format("response invariant mismatch: expected {} items, got {}", count, got)));
  }
  return std::move(parsed->translated_text);
}

}  // namespace

runtime::Task<AppResult<std::vector<std::string>>> translate_texts(
    std::vector<std::string> texts, std::string target_lang, std::optional<std::string> source_lang,
    std::optional<std::string> auth_token, std::string provider, std::string context, runtime::TaskSpans spans) {
  const std::string url = translation_service_url();
  const std::uint64_t timeout_seconds = parse_timeout_seconds(env::var("ULMAREN_TIMEOUT"));

  auto client = http::Client::create(to_millis(timeout_seconds));
  if (!client) co_return std::unexpected(AppError(client.error()).context("failed to build HTTP client"));

  // Taken before `texts` is moved into the request; read_reply needs it later.
  const std::size_t count = texts.size();
  std::string body;
  try {
    TranslateRequest request{std::move(texts), std::move(target_lang), std::move(source_lang), "text",
                             std::move(provider), std::nullopt};
    if (!context.empty()) request.context = std::move(context);
    body = request.to_json();
  } catch (const std::exception& e) {
    co_return std::unexpected(AppError(e.what()).context("HTTP request to ulmaren failed"));
  }

  // The token stays known here only to keep it out of previews of what the service sends back.
  std::string secret = auth_token.value_or(std::string());
  auto reply = co_await client->post_json(url, std::move(body), std::move(auth_token));
  if (!reply) {
    // A reply with an error status is not handled here but in read_reply; this branch covers
    // exchanges that produced no complete reply.
    const char* outer = reply.error().phase == http::Phase::Request ? "HTTP request to ulmaren failed"
                                                                     : "failed to read response body";
    co_return std::unexpected(AppError(std::move(reply.error().message)).context(outer));
  }

  // Parsing a large reply takes a while: never on the event thread, which every other task needs.
  auto read = [response = std::move(*reply), count, secret = std::move(secret), spans](runtime::CancellationToken) {
    const auto entered = spans.enter();
    return read_reply(response, count, secret);
  };
  // The lambda owns the reply and the secret and has its own copy of the spans, so the work does
  // not refer to this coroutine's locals, which go away if the caller abandons the wait.
  AppResult<std::vector<std::string>> result = co_await runtime::run_blocking(std::move(read));
  co_return result;
}

}  // namespace ulmaren_lib::core::translate
