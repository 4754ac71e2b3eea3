/*
 * Turns the token endpoint's JSON into a TokenResponse and writes the sign-in's result as JSON.
 * from_json lets the parser drive TokenResponseReader, whose handlers return true to go on or
 * false to stop. The nesting depth and the current slot decide what happens to a value: at depth 1
 * it is stored, refused or skipped, and anything deeper is skipped. Success needs both a parser
 * that ran to the end and a closed top-level value.
 */
#include "core_shell/google_auth/token_response.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <set>

namespace ulmaren_lib::core_shell::google_auth {
namespace {

// The order is shared: member() maps the same indexes to fields, and the array form fills them by
// position, so index 1 must stay id_token in both.
constexpr std::array<std::string_view, 4> kMembers = {"access_token", "id_token", "error", "error_description"};

std::optional<std::string>& member(TokenResponse& response, std::size_t index) {
  switch (index) {
    case 0: return response.access_token;
    case 1: return response.id_token;
    case 2: return response.error;
    default: return response.error_description;
  }
}

// Reads the body event by event, so that a repeated member name and the form of each value can be
// judged, and unknown members skipped whatever they hold.
class TokenResponseReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Values are written to `out` as they arrive, so after a failure it may be half filled;
  // from_json then drops it.
  explicit TokenResponseReader(TokenResponse& out) : out_(out) {}

  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  [[nodiscard]] bool finished() const noexcept { return finished_; }

  // Null is accepted like a string and leaves the member empty, the same as if it were absent.
  bool null() override { return value(std::nullopt, "null"); }
  bool boolean(bool) override { return value(std::nullopt, "a boolean", false); }
  bool number_integer(number_integer_t) override { return value(std::nullopt, "an integer", false); }
  bool number_unsigned(number_unsigned_t) override { return value(std::nullopt, "an integer", false); }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt, "a number", false); }
  bool string(string_t& text) override { return value(std::move(text), "a string"); }
  bool binary(binary_t&) override { return value(std::nullopt, "binary data", false); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::Object;
    } else if (!nested("a map")) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Names inside a skipped member are not checked, so {"a":{"b":1,"b":2}} passes.
    if (depth_ != 1) return true;
    // Unknown names are recorded too: "scope" given twice fails although its value is never used.
    if (!names_.insert(name).second) return fail("duplicate field `" + name + "`");
    // Without this reset the value of an unknown member would land in the slot of the member
    // before it.
    slot_ = kNoSlot;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (name == kMembers[i]) slot_ = i;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::Array;
    } else if (!nested("a sequence")) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    // Catches arrays that are too short: [null,null] ends with elements_ at 2. A fifth element is
    // already refused in value().
    if (depth_ == 1 && form_ == Form::Array && elements_ != kMembers.size()) {
      return fail("invalid length " + std::to_string(elements_) + ", expected struct TokenResponse with 4 elements");
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  enum class Form { None, Object, Array };
  static constexpr std::size_t kNoSlot = kMembers.size();

  // A scalar: the whole body, an element of the array form, a member value, or inside a skipped member.
  bool value(std::optional<std::string> text, const char* what, bool string_or_null = true) {
    if (depth_ == 0) return fail(std::string("invalid type: ") + what + ", expected struct TokenResponse");
    if (depth_ > 1) return true;  // inside a skipped member
    std::size_t slot = kNoSlot;
    if (form_ == Form::Array) {
      if (elements_ >= kMembers.size()) {
        return fail("invalid length, expected struct TokenResponse with 4 elements");
      }
      slot = elements_++;
    } else {
      slot = slot_;
    }
    // Must come before the type test, so that {"expires_in":3599} is skipped rather than refused
    // as an integer.
    if (slot == kNoSlot) return true;  // an unknown member
    if (!string_or_null) {
      return fail(std::string("invalid type: ") + what + ", expected a string for `" + std::string(kMembers[slot]) + "`");
    }
    member(out_, slot) = std::move(text);
    return true;
  }
  // An object or array below the top level: skipped inside unknown members, wrong anywhere else.
  bool nested(const char* what) {
    // At depth 2 or more the enclosing container has already been accepted as part of an unknown
    // member.
    if (depth_ > 1) return true;
    if (form_ == Form::Array) return fail(std::string("invalid type: ") + what + ", expected a string");
    if (slot_ != kNoSlot) {
      return fail(std::string("invalid type: ") + what + ", expected a string for `" + std::string(kMembers[slot_]) + "`");
    }
    return true;
  }
  bool close() {
    --depth_;
    // For {"a":[1]} the depth goes 1, 2, 1, 0, and only the last step finishes the body.
    if (depth_ == 0) finished_ = true;
    return true;
  }
  bool fail(std::string message) {
    // The first message wins, so a later call cannot hide the original cause.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  TokenResponse& out_;
  Form form_ = Form::None;
  std::size_t depth_ = 0;
  std::size_t slot_ = kNoSlot;
  std::size_t elements_ = 0;
  std::set<std::string> names_;
  bool finished_ = false;
  std::string error_;
};

std::string json_text_or_null(const std::optional<std::string>& text) {
  if (!text) return "null";
  // Compact output. Invalid UTF-8 is replaced by U+FFFD, where the default handler would throw.
  return nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<TokenResponse, std::string> TokenResponse::from_json(std::string_view body) {
  TokenResponse response;
  TokenResponseReader reader(response);
  bool ok = false;
  try {
    // The last argument makes the parser refuse anything but white space after the value.
    ok = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok || !reader.finished()) {
    // The fixed text covers a parse that stopped without the reader recording a reason.
    return std::unexpected(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  }
  return response;
}

std::string GoogleSignInResult::to_json() const {
  // Written by hand: the two members keep this order.
  return "{\"oauthIdToken\":" + json_text_or_null(oauth_id_token) +
         ",\"oauthAccessToken\":" + json_text_or_null(oauth_access_token) + "}";
}

}  // namespace ulmaren_lib::core_shell::google_auth
