/*
 * These tests check the loopback server that receives the OAuth redirect, first its pure helpers
 * for parsing and answering, then the server itself over real sockets. In the socket tests the
 * server coroutine runs on the test's thread through block_on, while a second thread plays the
 * browser with Connection. The two meet only at the listener's port, which the system picks. The
 * server answers and drops connections until one carries the expected state, then returns that
 * callback's code or error.
 */
#include "core_shell/google_auth/callback_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core_shell/google_auth/browser_stand_in.hpp"

namespace {

using namespace std::chrono_literals;
using google_auth_test::browser_request;
using google_auth_test::Connection;
using ulmaren_lib::core::runtime::Runtime;
namespace ga = ulmaren_lib::core_shell::google_auth;
namespace rt = ulmaren_lib::core::runtime;

// Pins a deliberately narrow decoder: a value is percent-decoded as a whole or left raw, and keys
// are compared as they were sent. In the row with %FF%41, the valid %41 stays undecoded too,
// because the result as a whole would not be UTF-8.
TEST(QueryParamValue, FirstMatchingKeyPercentDecoded) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"state=abc&code=x", "state", "abc"},
      {"state=abc&code=x", "code", "x"},
      {"code=4%2F0Ab", "code", "4/0Ab"},
      {"code=%2f%2F", "code", "//"},
      {"code=a+b", "code", "a+b"},               // "+" is not a space here
      {"code=%G1%2%", "code", "%G1%2%"},         // not two hexadecimal digits: kept
      {"code=100%", "code", "100%"},
      {"code=%C3%A9", "code", "\xC3\xA9"},
      {"code=%FF%41", "code", "%FF%41"},         // decodes to invalid UTF-8: the raw value
      {"state=a&state=b", "state", "a"},
      {"st%61te=a", "state", std::nullopt},      // keys are not decoded
      {"state", "state", std::nullopt},          // no "=": skipped
      {"state&state=b", "state", "b"},
      {"state=", "state", ""},
      {"x=1&&state=a=b&", "state", "a=b"},
      {"", "state", std::nullopt},
      {"=v", "", "v"},
      {"State=a", "state", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ga::query_param_value(c.query, c.name), c.value) << c.query << " / " << c.name;
  }
}

// Covers input that is not a proper request as well, since whatever connects to the port ends up
// here. Where no query can be found the result is an empty string, not an error, and a lookup of
// the state in it then finds nothing.
TEST(RequestQuery, SecondWordOfTheFirstLineUpToTheNextQuestionMark) {
  struct Case {
    std::string request;
    const char* query;
  };
  const Case cases[] = {
      {browser_request("/?state=s&code=c"), "state=s&code=c"},
      {browser_request("/callback/x?state=s"), "state=s"},
      {"GET /?a=1", "a=1"},                                  // no line feed: the whole text
      {"GET\t \t/?a=1  HTTP/1.1\r\n", "a=1"},
      {"GET\xC2\xA0/?a=1 HTTP/1.1\r\n", "a=1"},              // any Unicode white space separates
      {"GET /?a=1?state=s HTTP/1.1\r\n", "a=1"},             // the query ends at a second "?"
      {"GET /path HTTP/1.1\r\n", ""},
      {"GET /?a=\xFF HTTP/1.1\r\n", "a=\xEF\xBF\xBD"},        // invalid UTF-8 becomes U+FFFD
      {"", ""},
      {"GET\r\n/?a=1 x\r\n", ""},                            // one word: the target is "/"
      {"\r\nGET /?a=1 HTTP/1.1\r\n", ""},
      {"\x16\x03\x01\x02\x00\x01", ""},                       // not HTTP at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ga::request_query(c.request), c.query) << c.request;
  }
}

TEST(CallbackResponse, TheTwoFixedResponsesByteForByte) {
  // The sizes are pinned as numbers because the expected heads below spell out the same 257 and 36
  // as Content-Length; a body edited without them would fail here first.
  EXPECT_EQ(ga::kSuccessBody.size(), 257u);
  EXPECT_EQ(ga::kNotFoundBody.size(), 36u);
  EXPECT_EQ(ga::callback_response(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 257\r\n"
            "Connection: close\r\n\r\n" + std::string(ga::kSuccessBody));
  EXPECT_EQ(ga::callback_response(false),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 36\r\n"
            "Connection: close\r\n\r\n<html><body>Not found.</body></html>");
}

// Has 22 characters, as a generated state has, so the near miss below differs in its last letter
// only and not in length.
constexpr const char* kState = "Zm9vYmFyYmF6cXV4MTIzNA";

class CallbackServer : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
  // acceptor is bound and listening once constructed, which lets a browser connect before the
  // server coroutine has started.
  CallbackServer() : listener_(runtime_.executor(), {asio::ip::address_v4::loopback(), 0}) {}

  // Serves while `browser` plays its part on another thread.
  std::optional<ulmaren_lib::core::AppResult<ga::OAuthCallback>> serve(std::function<void(std::uint16_t)> browser,
                                                                      std::chrono::milliseconds read_timeout) {
    // Read before the thread starts, so the player gets a plain number and does not touch the
    // listener while the server is using it.
    const std::uint16_t port = listener_.local_endpoint().port();
    std::thread player([&] { browser(port); });
    // The outer optional is empty when the 10 s guard ran out, and the AppResult inside it tells
    // whether the server itself succeeded. Callers must check the two in that order.
    auto result = runtime_.block_on(rt::with_timeout(10s, ga::serve_oauth_callback(listener_, kState, read_timeout)));
    // The player refers to locals of this call and its expectations must be finished before the
    // case is judged, so it is joined before the result is returned.
    player.join();
    return result;
  }

  // Declared before the listener, which is built on its executor and must be destroyed first.
  Runtime runtime_;
  asio::ip::tcp::acceptor listener_;
};

const std::string kOk = ga::callback_response(true);
const std::string kNotFound = ga::callback_response(false);

TEST_F(CallbackServer, ServesConnectionsUntilTheExpectedState) {
  struct Case {
    const char* name;
    std::function<void(std::uint16_t)> browser;
    ga::OAuthCallback expected;
    // Short where the case waits for it; far off where a pause between writes must not reach it
    // (a loaded machine may hold the writing thread for longer than the pause itself).
    std::chrono::milliseconds read_timeout = 300ms;
  };
  // One whole exchange on a fresh connection. It returns only after the server has closed, so
  // successive requests in a case reach the server strictly one after another.
  const auto request = [](std::uint16_t port, const std::string& target) {
    Connection c(port);
    c.send(browser_request(target));
    return c.read_to_close();
  };
  const Case cases[] = {
      {"other states are refused, then the match",
       [&](std::uint16_t port) {
         // All the requests up to the last are answered with 404 and must not end the server.
         // Should one of them be taken as the callback, the later requests would fail and the
         // returned code would not be c1.
         EXPECT_EQ(request(port, "/?state=Zm9vYmFyYmF6cXV4MTIzNB&code=x"), kNotFound);  // one letter off
         EXPECT_EQ(request(port, "/?state=&code=x"), kNotFound);
         EXPECT_EQ(request(port, "/?state=short&code=x"), kNotFound);
         EXPECT_EQ(request(port, "/?code=x"), kNotFound);
         EXPECT_EQ(request(port, "/favicon.ico"), kNotFound);
         EXPECT_EQ(request(port, "/?st%61te=" + std::string(kState) + "&code=x"), kNotFound);
         EXPECT_EQ(request(port, "/?a=1?state=" + std::string(kState)), kNotFound);
         EXPECT_EQ(request(port, "/?state=" + std::string(kState) + "&code=c1"), kOk);
       },
       {"c1", std::nullopt}},
      {"any path, decoded code, plus kept",
       [&](std::uint16_t port) { EXPECT_EQ(request(port, "/cb?code=4%2F0A+b&state=" + std::string(kState)), kOk); },
       {"4/0A+b", std::nullopt}},
      {"error without code",
       [&](std::uint16_t port) {
         EXPECT_EQ(request(port, "/?state=" + std::string(kState) + "&error=access_denied"), kOk);
       },
       {std::nullopt, "access_denied"}},
      {"request split over two writes",
       [&](std::uint16_t port) {
         // The first write stops inside the state value: "Zm9vYmFy" and "YmF6cXV4MTIzNA" together
         // make the expected state. A server that judged the request after its first read would
         // see the wrong state and answer 404.
         Connection c(port);
         c.send("GET /?state=Zm9vYmFy");
         std::this_thread::sleep_for(100ms);
         c.send("YmF6cXV4MTIzNA&code=c2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
         EXPECT_EQ(c.read_to_close(), kOk);
       },
       {"c2", std::nullopt},
       10s},
      {"an idle connection is dropped unanswered, then the real callback",
       [&](std::uint16_t port) {
         // Connects first, so the silent connection is ahead of the real one in the accept queue.
         // The empty string expected from it means closed without a byte; a connection left open
         // would give nullopt instead.
         Connection idle(port);
         Connection real(port);
         real.send(browser_request("/?state=" + std::string(kState) + "&code=c3"));
         EXPECT_EQ(real.read_to_close(), kOk);
         EXPECT_EQ(idle.read_to_close(), "");
       },
       {"c3", std::nullopt}},
      {"a request line without the rest of its head is served after the time-out",
       [&](std::uint16_t port) {
         Connection c(port);
         // The blank line that ends the head is missing, so the server cannot know that the
         // request is complete. After 300 ms it has to judge what has arrived, and the request
         // line is enough.
         c.send("GET /?code=c4&state=" + std::string(kState) + " HTTP/1.1\r\n");
         EXPECT_EQ(c.read_to_close(), kOk);
       },
       {"c4", std::nullopt}},
      {"a peer that closes at once",
       [&](std::uint16_t port) {
         Connection gone(port);
         gone.close();
         EXPECT_EQ(request(port, "/?state=" + std::string(kState) + "&code=c5"), kOk);
       },
       {"c5", std::nullopt}},
  };
  // The cases share one listener, so a call that returns must leave it open and accepting for the
  // next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = serve(c.browser, c.read_timeout);
    ASSERT_TRUE(result) << "the server did not return";
    ASSERT_TRUE(*result) << result->error().chain_text();
    EXPECT_EQ(**result, c.expected);
  }
}

TEST_F(CallbackServer, AcceptFailureEndsTheServer) {
  // Closing the acceptor beforehand makes the first accept fail at once, without needing any peer.
  listener_.close();
  const auto result = runtime_.block_on(rt::with_timeout(10s, ga::serve_oauth_callback(listener_, kState)));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "failed to accept OAuth callback");
  EXPECT_EQ(result->error().chain().size(), 2u);  // the system's error beneath
}

TEST_F(CallbackServer, AbandoningTheWaitClosesTheServedConnectionUnanswered) {
  const std::uint16_t port = listener_.local_endpoint().port();
  // The system completes this connection from the listen queue, so it exists before the server
  // starts to accept.
  Connection idle(port);
  // The per-connection read time-out (3 s) is far off: only the abandonment can end this.
  const auto result = runtime_.block_on(rt::with_timeout(200ms, ga::serve_oauth_callback(listener_, kState)));
  // An empty optional means the 200 ms ran out and the coroutine was abandoned. The read below
  // then tells a closed socket, which gives an empty string, from a leaked one, which would give
  // nullopt after 5 s.
  EXPECT_FALSE(result);
  EXPECT_EQ(idle.read_to_close(5s), "");
}

}  // namespace
