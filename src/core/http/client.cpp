/*
 * Sends HTTP requests through libcurl, one blocking transfer per call, and turns the outcome into
 * a Response or an Error. The public request methods fill in a Request for send, which checks URL,
 * token and time-out and hands perform to runtime::run_blocking. perform configures one curl
 * handle whose callbacks share a Transfer: they collect the reply, refuse it, or stop it once the
 * token is cancelled. A callback can only tell curl to stop, so a refusal leaves its reason in the
 * Transfer for perform to read afterwards. Client::create initialises libcurl before it hands out
 * a client.
 */
#include "core/http/client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/unique_fd.hpp"
#include "core/http/curl_handles.hpp"
#include "core/http/form.hpp"

namespace ulmaren_lib::core::http {
namespace {

CURLcode global_init() {
  // The static runs curl_global_init once, even with concurrent callers; a failure is remembered
  // and returned to later callers too.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_loopback_host(const std::string& host) {
  // The host arrives lower-cased from parse_url, and curl keeps the brackets around an IPv6
  // address.
  if (host == "localhost" || host == "[::1]") return true;
  // A dotted quad of four decimal parts whose first part is 127.
  unsigned parts[4] = {};
  const char* p = host.data();
  const char* end = host.data() + host.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    const char* start = p;
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc{} || next == start || next - start > 3 || parts[i] > 255) return false;
    p = next;
  }
  // Requiring the end here rules out "127.0.0.1.example.com", whose first four parts pass the
  // loop.
  return p == end && parts[0] == 127;
}

struct ParsedUrl {
  CurlUrlPtr handle;
};

std::expected<ParsedUrl, std::string> parse_url(const std::string& url) {
  for (unsigned char c : url) {
    // This also catches an embedded NUL, which would cut short the c_str() handed to curl.
    if (c <= 0x20 || c == 0x7F) return std::unexpected("URL contains a blank or control character");
  }
  CurlUrlPtr handle(curl_url());
  if (!handle) return std::unexpected("out of memory parsing the URL");
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(base::format("invalid URL {:?}: {}", url, curl_url_strerror(rc)));
  }
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::unexpected("URL has no scheme");
  // CurlTextPtr frees curl's string at the end of this statement, after lower_ascii has made its
  // copy.
  const std::string scheme = lower_ascii(CurlTextPtr(raw).get());
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return std::unexpected("URL has no host");
  const std::string host = lower_ascii(CurlTextPtr(raw).get());
  // The parsed handle itself is returned, so the transfer uses the very URL checked here and the
  // text is not parsed again.
  if (scheme == "https") return ParsedUrl{std::move(handle)};
  if (scheme == "http" && is_loopback_host(host)) return ParsedUrl{std::move(handle)};
  return std::unexpected(base::format(
      "refusing to send a request to {:?}: only https:// URLs (or http:// to a loopback host) are allowed", url));
}

// State of one transfer, touched only by the pool thread that runs it.
struct Transfer {
  CURL* easy = nullptr;
  runtime::CancellationToken abandon;
  Limits limits;
  // Decides whether a failed transfer is reported as Phase::Body or Phase::Request.
  bool head_complete = false;
  std::size_t header_bytes = 0;
  // Why a callback stopped the transfer, when it did.
  std::optional<std::string> refused;
  Response response;
  // Where the body goes when it is not kept in `response.body`.
  int body_fd = -1;
  // Stays at or below limits.body_bytes, which the subtraction in on_body relies on.
  std::size_t body_bytes = 0;
  bool too_large = false;
};

bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    // write may take only part of the data: if 4 of 10 bytes go, the loop continues with the other
    // 6. A result of 0 counts as failure, so the loop cannot spin.
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  transfer->header_bytes += len;
  if (transfer->header_bytes > transfer->limits.header_bytes) {
    transfer->refused = base::format("response header exceeds the limit of {} bytes", transfer->limits.header_bytes);
    return 0;  // curl fails the transfer with a write error
  }
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new status line (after a 1xx answer)
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    // The blank line after a 1xx answer does not complete the head, because the final status line
    // is still to come.
    if (code >= 200) transfer->head_complete = true;
    return len;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->head_complete = true;
  const std::size_t len = size * count;
  // Subtracting from the limit avoids overflowing a sum. With a limit of 100 and 90 bytes
  // received, a chunk of 10 passes and one of 11 is refused.
  if (len > transfer->limits.body_bytes - transfer->body_bytes) {
    transfer->refused = base::format("response body exceeds the limit of {} bytes", transfer->limits.body_bytes);
    transfer->too_large = true;
    return 0;
  }
  transfer->body_bytes += len;
  if (transfer->body_fd >= 0) {
    if (write_all(transfer->body_fd, data, len)) return len;
    transfer->refused = base::format("cannot write the response body: {}", std::strerror(errno));
    return 0;
  }
  // An exception must not unwind through curl's C code, so running out of memory becomes a
  // refusal.
  try {
    transfer->response.body.append(data, len);
  } catch (...) {
    transfer->refused = "out of memory reading the response body";
    return 0;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero result makes curl abort the transfer; refused stays unset, so perform reports
  // curl's own text.
  return static_cast<Transfer*>(user)->abandon.is_cancelled() ? 1 : 0;
}

long saturating_long_ms(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

Client::Result perform(CurlUrlPtr url, const std::string& method, const std::vector<std::string>& headers,
                       const std::optional<std::string>& body, const std::optional<std::filesystem::path>& body_file,
                       std::chrono::milliseconds timeout, Limits limits, runtime::CancellationToken abandon) {
  CurlEasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{Phase::Request, "cannot create a transfer handle", false});
  CURL* h = easy.get();
  std::optional<base::UniqueFd> sink;
  if (body_file) {
    // O_EXCL turns an existing path into an error, so a download never overwrites a file, and mode
    // 0600 limits the new one to its owner. This runs before any network traffic.
    sink.emplace(::open(body_file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (sink->get() < 0)
      return std::unexpected(Error{Phase::Request,
                                  base::format("cannot create {}: {}", body_file->string(), std::strerror(errno)), false});
  }
  Transfer transfer;
  if (sink) transfer.body_fd = sink->get();
  transfer.easy = h;
  transfer.abandon = std::move(abandon);
  transfer.limits = limits;

  CurlSlistPtr list;
  for (const auto& header : headers) {
    // On failure the old list still belongs to `list` and is freed with it. On success curl
    // returns the head, the same pointer once the list is non-empty, so ownership is released
    // before reset, which would otherwise free the list being stored.
    curl_slist* appended = curl_slist_append(list.get(), header.c_str());
    if (appended == nullptr) return std::unexpected(Error{Phase::Request, "out of memory building headers", false});
    (void)list.release();
    list.reset(appended);
  }

  char error_text[CURL_ERROR_SIZE] = {};
  bool ok = true;
  // After the first failing option ok stays false and the rest are skipped, so one test below
  // covers them all. curl keeps the pointers to the URL handle, header list, error buffer and
  // Transfer, so these must live until curl_easy_perform returns. With redirects off, no address
  // is requested that parse_url has not checked. NOPROGRESS must be 0 for on_progress to be
  // called.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, saturating_long_ms(timeout));
  // A reply that announces a body over the limit fails before any of it is read.
  set(CURLOPT_MAXFILESIZE_LARGE, base::saturating_int_cast<curl_off_t>(limits.body_bytes));
  // Plain-http requests only ever go to this machine; no proxy sees them.
  set(CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &transfer);
  // GET is curl's default and needs no option. curl does not copy POSTFIELDS, so body must outlive
  // the transfer; the explicit size lets it contain NUL bytes.
  if (method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    set(CURLOPT_POSTFIELDS, body ? body->data() : "");
  } else if (method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!ok) return std::unexpected(Error{Phase::Request, "cannot configure the transfer", false});

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // An announced oversize body fails before on_body runs, so the fields on_body would have set
    // are filled in here.
    if (rc == CURLE_FILESIZE_EXCEEDED) {
      transfer.head_complete = true;
      transfer.refused = base::format("response body exceeds the limit of {} bytes", limits.body_bytes);
      transfer.too_large = true;
    }
    const Phase phase = transfer.head_complete ? Phase::Body : Phase::Request;
    // A body that arrived in part keeps its status (the reply head had come).
    long status = 0;
    if (transfer.head_complete) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.refused)
      return std::unexpected(Error{phase, std::move(*transfer.refused), false, status, transfer.too_large});
    std::string message = curl_easy_strerror(rc);
    if (rc == CURLE_OUT_OF_MEMORY && !transfer.head_complete && error_text[0] == '\0') {
      // curl's way of refusing a single header line longer than it buffers.
      message = base::format("response header line exceeds the limit of {} bytes", CURL_MAX_HTTP_HEADER);
    } else if (error_text[0] != '\0') {
      message = base::format("{}: {}", message, std::string_view(error_text));
    }
    return std::unexpected(Error{phase, std::move(message), rc == CURLE_OPERATION_TIMEDOUT, status});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // A download succeeds only once fsync and close both do. close empties the UniqueFd, so its
  // destructor does not close the descriptor again.
  if (sink && (::fsync(sink->get()) != 0 || !sink->close()))
    return std::unexpected(Error{Phase::Body, base::format("cannot write the response body: {}", std::strerror(errno)),
                                 false, transfer.response.status});
  return std::move(transfer.response);
}

}  // namespace

std::expected<void, std::string> check_url(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return {};
}

bool is_valid_header_value(std::string_view value) noexcept {
  // Read as unsigned, bytes from 0x80 up pass. A line break is refused because it would end the
  // header and begin another; an empty value is valid.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::expected<Client, std::string> Client::create(std::chrono::milliseconds timeout, Limits limits) {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) {
    return std::unexpected(base::format("cannot initialise libcurl: {}", curl_easy_strerror(rc)));
  }
  return Client(timeout, limits);
}

runtime::Task<Client::Result> Client::post_json(std::string url, std::string json,
                                                std::optional<std::string> bearer) const {
  return send(Request{"POST", std::move(url), {"Content-Type: application/json"}, std::move(json), std::move(bearer),
                      std::nullopt});
}

runtime::Task<Client::Result> Client::post_form(std::string url, FormFields fields,
                                                std::optional<std::string> bearer) const {
  return send(Request{"POST", std::move(url), {"Content-Type: application/x-www-form-urlencoded"},
                      form_urlencode(fields), std::move(bearer), std::nullopt});
}

runtime::Task<Client::Result> Client::get(std::string url) const {
  return send(Request{"GET", std::move(url), {}, std::nullopt, std::nullopt, std::nullopt});
}

runtime::Task<Client::Result> Client::get_to_file(std::string url, std::filesystem::path file) const {
  // With body_file set, the bytes go to the new file and response.body stays empty.
  return send(Request{"GET", std::move(url), {}, std::nullopt, std::nullopt, std::move(file)});
}

runtime::Task<Client::Result> Client::send_delete(std::string url, std::optional<std::string> bearer) const {
  return send(Request{"DELETE", std::move(url), {}, std::nullopt, std::move(bearer), std::nullopt});
}

runtime::Task<Client::Result> Client::send(Request request) const {
  auto parsed = parse_url(request.url);
  if (!parsed) co_return std::unexpected(Error{Phase::Request, std::move(parsed).error(), false});
  if (request.bearer) {
    if (!is_valid_header_value(*request.bearer)) {
      co_return std::unexpected(Error{Phase::Request, "the auth token is not a valid header value", false});
    }
    request.headers.push_back("Authorization: Bearer " + *request.bearer);
  }
  // curl takes a time-out of 0 as no limit at all, so it is answered here as one already expired.
  if (timeout_.count() <= 0) {
    co_return std::unexpected(Error{Phase::Request, "operation timed out (time-out of zero)", true});
  }
  // The closure owns the request, time-out and limits, so the pool thread needs neither this
  // Client nor the coroutine frame. Running it moves the URL handle out, so it can run only once.
  auto work = [url = std::make_shared<CurlUrlPtr>(std::move(parsed->handle)), request = std::move(request),
               timeout = timeout_, limits = limits_](runtime::CancellationToken abandon) {
    return perform(std::move(*url), request.method, request.headers, request.body, request.body_file, timeout,
                   limits, std::move(abandon));
  };
  co_return co_await runtime::run_blocking(std::move(work));
}

}  // namespace ulmaren_lib::core::http
