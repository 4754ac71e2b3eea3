/*
 * Drives the HTTP client against a scripted server on the loopback interface, after table tests of
 * the URL, header value and status text helpers. Each client test lists the replies in the order
 * the requests will use them, runs the calls on a Runtime with block_on, then compares the results
 * with what the server recorded. The server's own counts show what a result cannot: that a refused
 * call sent nothing, or that a transfer stopped early.
 */
#include "core/http/client.hpp"

#include <gtest/gtest.h>

#include "common/loopback_server.hpp"
#include "core/http/status.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::ScriptedReply;
using ulmaren_lib::core::http::Client;
using ulmaren_lib::core::http::Phase;
using ulmaren_lib::core::runtime::CancellationToken;
using ulmaren_lib::core::runtime::Runtime;
using ulmaren_lib::core::runtime::Task;
namespace http = ulmaren_lib::core::http;
namespace rt = ulmaren_lib::core::runtime;

TEST(HttpUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://translate.example.org/translate", true},
      {"HTTPS://translate.example.org/translate", true},
      {"http://127.0.0.1:8080/translate", true},
      {"http://127.10.0.3/x", true},
      {"http://localhost:9/translate", true},
      {"http://[::1]:9/translate", true},
      {"http://translate.example.org/translate", false},  // the token would travel in the clear
      {"http://127.0.0.1.example.org/", false},
      {"http://localhost.example.org/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"not a url", false},
      {"translate.example.org/translate", false},  // no scheme: never guessed
      {"https://exa mple.org/", false},
      {"https://example.org/\r\nX-Injected: 1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::check_url(c.url).has_value(), c.allowed) << c.url;
  }
}

TEST(HttpHeader, ControlCharactersAreRefused) {
  EXPECT_TRUE(http::is_valid_header_value("abc.DEF-123_~+/="));
  EXPECT_TRUE(http::is_valid_header_value(""));
  EXPECT_TRUE(http::is_valid_header_value("a\tb"));
  // Bytes from 0x80 up are accepted, here the UTF-8 form of one accented letter; tab is the one
  // control character shown to pass.
  EXPECT_TRUE(http::is_valid_header_value("\xC3\xA9"));
  EXPECT_FALSE(http::is_valid_header_value("a\r\nX-Injected: 1"));
  EXPECT_FALSE(http::is_valid_header_value("a\nb"));
  // The explicit length keeps the NUL inside the string; built from the pointer alone it would end
  // after the first letter and test nothing.
  EXPECT_FALSE(http::is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(http::is_valid_header_value("a\x7F"));
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(http::status_text(200), "200 OK");
  EXPECT_EQ(http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  // A code without a known phrase still keeps its number in the text, both past the usual ones
  // (599) and in a gap between them (299).
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
}

TEST(HttpClient, MethodsHeadersAndBodies) {
  LoopbackServer server({ScriptedReply::with(201, "Whatever", "created").header("X-Reply", "yes"),
                         ScriptedReply::ok("form"), ScriptedReply::with(204, "No Content", "")});
  Runtime runtime;
  auto client = Client::create(5s);
  ASSERT_TRUE(client.has_value());
  // Inside the coroutine the checks are EXPECT followed by an if, because a failing ASSERT expands
  // to a plain return, which a coroutine may not contain. The lambda and its captures live until
  // block_on returns, so capturing by reference works here.
  runtime.block_on([&]() -> Task<void> {
    const std::string url_a = server.url("/a?b=1");
    const std::string url_token = server.url("/token");
    const std::string url_account = server.url("/account");
    auto json = co_await client->post_json(url_a, std::string(R"({"k":1})"), std::string("tok"));
    EXPECT_TRUE(json.has_value());
    if (json) {
      EXPECT_EQ(json->status, 201);
      EXPECT_EQ(json->body, "created");
      EXPECT_NE(std::find(json->headers.begin(), json->headers.end(), std::pair<std::string, std::string>("X-Reply", "yes")),
                json->headers.end());
    }
    // The first value holds a space and an ampersand, so the recorded body shows both escapes:
    // a+b%26c. Unescaped, the ampersand would split the field in two.
    std::vector<std::pair<std::string, std::string>> fields{{"code", "a b&c"}, {"grant_type", "x"}};
    auto form = co_await client->post_form(url_token, fields, std::nullopt);
    EXPECT_TRUE(form.has_value());
    auto del = co_await client->send_delete(url_account, std::string("tok"));
    EXPECT_TRUE(del.has_value());
    if (del) {
      EXPECT_EQ(del->status, 204);
    }
  }());
  const auto requests = server.requests();
  // The requests are read after block_on has finished, and the count is asserted first because the
  // indexing below relies on it.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a?b=1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body, R"({"k":1})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  // Passing no token has to leave the header out altogether, not send an empty one.
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].body, "code=a+b%26c&grant_type=x");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].target, "/account");
  EXPECT_EQ(requests[2].body, "");
}

TEST(HttpClient, RefusalsSendNothingAndRedirectsAreNotFollowed) {
  // One reply is enough: the two refused calls must not use it up, and a followed redirect would
  // show as a second request.
  LoopbackServer server({ScriptedReply::with(302, "Found", "").header("Location", "/elsewhere")});
  Runtime runtime;
  auto client = Client::create(5s);
  ASSERT_TRUE(client.has_value());
  runtime.block_on([&]() -> Task<void> {
    // A line break in the token would start a new header line, so the call has to fail before
    // anything is sent.
    auto bad_token = co_await client->post_json(server.url(), std::string("{}"), std::string("a\r\nX-Evil: 1"));
    EXPECT_FALSE(bad_token.has_value());
    auto plain = co_await client->post_json(std::string("http://example.org/translate"), std::string("{}"), std::string("tok"));
    EXPECT_FALSE(plain.has_value());
    if (!plain) {
      // A refusal made before sending is reported in the same phase as a failure while waiting for
      // the reply head.
      EXPECT_EQ(plain.error().phase, Phase::Request);
    }
    auto redirect = co_await client->post_json(server.url(), std::string("{}"), std::nullopt);
    EXPECT_TRUE(redirect.has_value());
    if (redirect) {
      EXPECT_EQ(redirect->status, 302);
    }
  }());
  EXPECT_EQ(server.requests().size(), 1u);  // only the redirect answer; nothing for the refusals
}

TEST(HttpClient, TimeOutPhases) {
  // Both pauses are far longer than the 300 ms client time-out. The first holds back the whole
  // head, the second lets the head and two body bytes through, so the same time-out strikes in two
  // different phases.
  LoopbackServer server({ScriptedReply::ok("late").delay_head(5000ms),
                         ScriptedReply::ok("0123456789").pause_body_after(2, 5000ms)});
  Runtime runtime;
  auto client = Client::create(300ms);
  auto zero = Client::create(0ms);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(zero.has_value());
  runtime.block_on([&]() -> Task<void> {
    auto head = co_await client->post_json(server.url(), std::string("{}"), std::nullopt);
    EXPECT_FALSE(head.has_value());
    if (!head) {
      EXPECT_EQ(head.error().phase, Phase::Request);
      EXPECT_TRUE(head.error().timed_out);
      // Status 0 marks that no reply head was received.
      EXPECT_EQ(head.error().status, 0);
    }
    auto body = co_await client->post_json(server.url(), std::string("{}"), std::nullopt);
    EXPECT_FALSE(body.has_value());
    if (!body) {
      EXPECT_EQ(body.error().phase, Phase::Body);
      EXPECT_TRUE(body.error().timed_out);
      EXPECT_EQ(body.error().status, 200);  // the head had arrived
    }
    auto none = co_await zero->post_json(server.url(), std::string("{}"), std::nullopt);
    EXPECT_FALSE(none.has_value());
    if (!none) {
      EXPECT_TRUE(none.error().timed_out);
    }
  }());
  EXPECT_EQ(server.requests().size(), 2u);  // the zero time-out sent nothing
}

TEST(HttpClient, OversizedRepliesFailAtTheLimitWithoutReadingTheRest) {
  // Chunks of 65536 bytes: 256 of them reach the default body limit of 16777216 exactly, so the
  // next byte is over it.
  const std::string chunk(64 << 10, 'x');
  const std::string big_header_line = std::string(1 << 20, 'h');
  struct Case {
    const char* name;
    ScriptedReply reply;
    Phase phase;
    std::string cause;
  };
  // The expected messages below spell out these defaults in bytes, so changing a default means
  // changing the texts too.
  const http::Limits limits;  // the defaults every caller uses
  const Case cases[] = {
      {"endless body", ScriptedReply::ok("").stream(chunk, 0), Phase::Body,
       "response body exceeds the limit of 16777216 bytes"},
      {"announced 1 GiB", ScriptedReply::ok("").stream(chunk, std::uint64_t{1} << 30), Phase::Body,
       "response body exceeds the limit of 16777216 bytes"},
      {"1 MiB header line", ScriptedReply::ok("{}").header("X-Big", big_header_line), Phase::Request,
       "response header line exceeds the limit of 102400 bytes"},
      {"many header lines",
       [&] {
         // Each line is about 1 KB, far below the limit for a single line, but 100 of them exceed
         // the 65536 bytes allowed for the header as a whole.
         ScriptedReply reply = ScriptedReply::ok("{}");
         for (int i = 0; i < 100; ++i) reply.headers.emplace_back("X-H" + std::to_string(i), std::string(1000, 'v'));
         return reply;
       }(),
       Phase::Request, "response header exceeds the limit of 65536 bytes"},
  };
  for (const auto& c : cases) {
    LoopbackServer server({c.reply});
    Runtime runtime;
    // The time-out is long so that the size limit, not the clock, ends the transfer; timed_out is
    // checked below for the same reason.
    auto client = Client::create(60s, limits);
    ASSERT_TRUE(client.has_value());
    const auto result = runtime.block_on(client->post_json(server.url(), std::string("{}"), std::nullopt));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().phase, c.phase) << c.name;
    EXPECT_EQ(result.error().message, c.cause) << c.name;
    EXPECT_FALSE(result.error().timed_out) << c.name;
    // The client stopped near the limit: what the peer got rid of is the limit plus socket buffers.
    EXPECT_LT(server.streamed_bytes(), std::uint64_t{64} << 20) << c.name;
  }
}

TEST(HttpClient, BodyUpToTheLimitIsRead) {
  http::Limits limits;
  // A small limit makes the boundary cheap to test: 1000 bytes are still read in full, 1001 fail.
  limits.body_bytes = 1000;
  LoopbackServer server({ScriptedReply::ok("").stream("0123456789", 1000), ScriptedReply::ok("").stream("z", 1001)});
  Runtime runtime;
  auto client = Client::create(60s, limits);
  ASSERT_TRUE(client.has_value());
  const auto exact = runtime.block_on(client->post_json(server.url(), std::string("{}"), std::nullopt));
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);
  const auto over = runtime.block_on(client->post_json(server.url(), std::string("{}"), std::nullopt));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "response body exceeds the limit of 1000 bytes");
}

TEST(HttpClient, CancellationAbandonsASlowReply) {
  // The reply is held for 20 seconds and the client would wait 60, so cancellation is what should
  // end the call first.
  LoopbackServer server({ScriptedReply::ok("late").delay_head(20'000ms)});
  Runtime runtime;
  auto client = Client::create(60s);
  ASSERT_TRUE(client.has_value());
  CancellationToken token;
  const auto outcome = runtime.block_on([&]() -> Task<std::optional<Client::Result>> {
    // No captures: the spawned task outlives this expression.
    rt::Runtime::current()->spawn([](const LoopbackServer& s, CancellationToken t) -> Task<void> {
      while (s.requests().empty()) co_await rt::sleep(5ms);
      // Cancelling waits until the server has seen the request, so it strikes a call in flight and
      // not one still to be sent. The token is passed by value into the coroutine's own frame,
      // while the server is a reference that outlives block_on.
      t.cancel();
    }(server, token));
    // The spawned task gets to run while this await is suspended; an empty outcome means the token
    // won over the reply.
    co_return co_await rt::until_cancelled(token, client->post_json(server.url(), std::string("{}"), std::nullopt));
  }());
  EXPECT_FALSE(outcome.has_value());
  // The wait ended before the server answered.
  EXPECT_EQ(server.replies_completed(), 0u);
}

}  // namespace
