#pragma once
// HTTP client over libcurl and the system's TLS. Each request runs as one blocking transfer on the
// run time's blocking pool; the awaiting task may abandon it at any moment, which aborts the
// transfer at its next progress check and drops whatever it would have returned.
//
// Safety: requests go only to https:// URLs, or to http:// URLs of loopback hosts (127.0.0.0/8,
// localhost, [::1]); anything else fails before a byte is sent. Redirects are never followed, and
// the bearer token must be a valid header value (no control characters but tab). Neither the
// token nor any header value is logged.
//
// Bounded: a reply whose header lines add up to more than `Limits::header_bytes`, or whose body grows
// beyond `Limits::body_bytes`, fails as soon as it crosses the limit; the rest is never read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/form.hpp"
#include "core/runtime/runtime.hpp"

namespace ulmaren_lib::core::http {

// Where a request failed: before the response head arrived, or while its body was read.
enum class Phase { Request, Body };

struct Error {
  Phase phase = Phase::Request;
  std::string message;
  bool timed_out = false;
  // The response's status code when its head had arrived (Phase::Body), else 0.
  long status = 0;
  // The body was larger than Limits::body_bytes (announced so, or cut there).
  bool too_large = false;
};

struct Response {
  long status = 0;
  // Header lines of the final response, names and values as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Checks a request URL against the rule above; the failure text explains the refusal.
[[nodiscard]] std::expected<void, std::string> check_url(const std::string& url);
// True when `value` may be sent as a header value: no control character other than tab.
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;

struct Limits {
  // Far above any reply these services send; a reply this large is a faulty or hostile peer.
  std::size_t body_bytes = std::size_t{16} << 20;
  std::size_t header_bytes = std::size_t{64} << 10;
};

class Client {
 public:
  // `timeout` bounds each request from its start until its whole body has been read; zero makes
  // every request fail with a time-out before anything is sent.
  [[nodiscard]] static std::expected<Client, std::string> create(std::chrono::milliseconds timeout,
                                                                 Limits limits = {});

  using Result = std::expected<Response, Error>;

  // POST with a JSON body (Content-Type: application/json).
  [[nodiscard]] runtime::Task<Result> post_json(std::string url, std::string json,
                                                std::optional<std::string> bearer) const;
  // POST of form fields, encoded by form_urlencode (Content-Type: application/x-www-form-urlencoded).
  [[nodiscard]] runtime::Task<Result> post_form(std::string url, FormFields fields,
                                                std::optional<std::string> bearer) const;
  // GET without a body.
  [[nodiscard]] runtime::Task<Result> get(std::string url) const;
  // GET whose body is written to `file` (created new, private to the user) as it arrives, never held in
  // memory; the response's `body` stays empty. On failure the file may hold part of the body.
  [[nodiscard]] runtime::Task<Result> get_to_file(std::string url, std::filesystem::path file) const;
  // DELETE without a body.
  [[nodiscard]] runtime::Task<Result> send_delete(std::string url, std::optional<std::string> bearer) const;

  [[nodiscard]] std::chrono::milliseconds timeout() const noexcept { return timeout_; }

 private:
  Client(std::chrono::milliseconds timeout, Limits limits) : timeout_(timeout), limits_(limits) {}
  struct Request {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    std::optional<std::string> bearer;
    std::optional<std::filesystem::path> body_file;
  };
  [[nodiscard]] runtime::Task<Result> send(Request request) const;
  std::chrono::milliseconds timeout_;
  Limits limits_;
};

}  // namespace ulmaren_lib::core::http
