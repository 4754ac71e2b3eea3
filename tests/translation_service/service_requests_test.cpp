// Requests as the program sends them, and every kind of bad one: each gets its status and a short
// message, and the service goes on serving.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "translation_service/service_support.hpp"

namespace {

using namespace service_test;

// Sent both as the good request and together with a bad Origin or Host below, so that a 403 there
// can come only from the header and not from the body.
const std::string kGoodBody = R"({"q":["Open the door","Seven apples"],"target":"es","format":"text","provider":""})";

// RecordingTranslator answers "<target>:" plus the text, so the expected strings show which target
// reached the engine. Comparing the whole array checks the number of translations and their order
// in one step.
TEST(ServiceRequests, TheProgramsRequestIsAnsweredOneTranslationPerTextInOrder) {
  RunningService service(ServiceConfig{});
  const RawReply reply = service.send(post("/translate", kGoodBody));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto body = nlohmann::json::parse(reply.body);
  EXPECT_EQ(body.at("translated_text"), nlohmann::json({"es:Open the door", "es:Seven apples"}));
  // The time differs from run to run, so only its type is checked: a whole number that is not
  // negative.
  EXPECT_TRUE(body.at("elapsed_ms").is_number_unsigned());
  // last_source() keeps only what the latest translate call was given, so it has to be read before
  // the next request is sent. It is nullopt before a first call too, which is why the translations
  // are checked first: they prove that the engine was asked.
  EXPECT_EQ(service.offline().last_source(), std::nullopt) << "no source means the general source";

  // With a source, a context and a provider that is not configured: still the offline engine.
  const RawReply with_source = service.send(post(
      "/translate", R"({"q":["x"],"target":"es","source":"en","format":"text","provider":"openai","context":"menu"})"));
  ASSERT_EQ(with_source.status, 200) << with_source.body;
  // The source "en" arriving in the recorder shows that this request also ended at the offline
  // engine, although its body names another provider.
  EXPECT_EQ(service.offline().last_source(), "en");

  // The account endpoint answers success: the service keeps no account data.
  const RawReply account = service.send(
      "DELETE /account HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer token\r\n\r\n");
  EXPECT_EQ(account.status, 204);
}

TEST(ServiceRequests, BadRequestsGetTheirStatusAndTheServiceKeepsServing) {
  // The limit of 64 KiB (65536 bytes) sits between the cases below. The 2001 short texts take
  // about 8 KB and the nested brackets 40000 bytes, so both get past the size check and are judged
  // as JSON, while the body of 70 * 1024 = 71680 spaces is refused with 413.
  RunningService service(ServiceConfig{}, HttpServerOptions{.max_body_bytes = 64 * 1024});
  // 2001 texts are one more than the 2000 that the expected message names, so this fails if the
  // limit is off by one upwards.
  const std::string huge_texts = [] {
    nlohmann::json body = {{"q", std::vector<std::string>(2001, "a")}, {"target", "es"}};
    return body.dump();
  }();
  // The message is a fragment looked for anywhere in the reply body, so the wording around it may
  // change freely. The name appears only in failure output. A connection that yields no readable
  // reply gives status 0, which matches none of the cases.
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* message;
  } const cases[] = {
      {"not JSON", post("/translate", "{\"q\":[\"a\""), 400, "not JSON"},
      {"not an object", post("/translate", "[1,2]"), 400, "JSON object"},
      {"no q", post("/translate", R"({"target":"es"})"), 400, "q must be"},
      {"q not texts", post("/translate", R"({"q":["a",3],"target":"es"})"), 400, "q must be"},
      {"no target", post("/translate", R"({"q":["a"]})"), 400, "target must be"},
      {"target not a code", post("/translate", R"({"q":["a"],"target":"es; rm"})"), 400, "target must be"},
      {"source not a code", post("/translate", R"({"q":["a"],"target":"es","source":7})"), 400, "source must be"},
      {"format html", post("/translate", R"({"q":["a"],"target":"es","format":"html"})"), 400, "format"},
      {"context not text", post("/translate", R"({"q":["a"],"target":"es","context":{}})"), 400, "context must be"},
      {"too many texts", post("/translate", huge_texts), 400, "more than 2000"},
      {"not UTF-8", post("/translate", "{\"q\":[\"\xff\xfe\"],\"target\":\"es\"}"), 400, "UTF-8"},
      {"deeply nested", post("/translate", std::string(20000, '[') + std::string(20000, ']')), 400, "JSON object"},
      {"body over the limit", post("/translate", std::string(70 * 1024, ' ')), 413, "limit"},
      {"no Content-Length", "POST /translate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n", 411,
       "Content-Length"},
      {"chunked body", "POST /translate HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501,
       "Content-Length"},
      {"form body", "POST /translate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
       415, "application/json"},
      {"wrong method", "GET /translate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, "POST"},
      {"unknown path", "GET /admin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "no such endpoint"},
      {"garbage line", "HELLO\r\n\r\n", 400, "request line"},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", 431, "too large"},
      {"browser page", post("/translate", kGoodBody, {"Origin: https://evil.example"}), 403, "web pages"},
      {"DNS rebinding", post("/translate", kGoodBody, {}, "evil.example:8080"), 403, "loopback"},
      {"lookalike host", post("/translate", kGoodBody, {}, "127.0.0.1.evil.example"), 403, "loopback"},
      {"no pair", post("/translate", R"({"q":["a"],"target":"zh-CN"})"), 422, "zh-CN"},
  };
  // Each send opens a connection of its own. The checks are EXPECT and not ASSERT, so one failing
  // case does not hide those after it, and the good request after each case ties any lasting
  // damage to the case that caused it.
  for (const auto& c : cases) {
    const RawReply reply = service.send(c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.name << ": " << reply.body;
    // Keeps error replies short whatever was sent: a refused body of 70 KB, for example, cannot
    // come back in the message.
    EXPECT_LE(reply.body.size(), 300U) << c.name;
    const RawReply after = service.send(post("/translate", kGoodBody));
    EXPECT_EQ(after.status, 200) << "after " << c.name << ": " << after.body;
  }
  // Loopback names in every form are served.
  for (const char* host : {"127.0.0.1:1234", "localhost", "LOCALHOST:80", "[::1]:9", "127.1.2.3"})
    EXPECT_EQ(service.send(post("/translate", kGoodBody, {}, host)).status, 200) << host;
}

TEST(ServiceRequests, AConnectionThatSendsNothingDoesNotHoldTheService) {
  // The short timeout keeps the wait for the idle connections brief, and a maximum of two lets two
  // sockets fill the service.
  RunningService service(ServiceConfig{}, HttpServerOptions{.io_timeout = std::chrono::milliseconds(300), .max_connections = 2});
  // Two idle connections take both places; once they are dropped for silence, requests are served again.
  const int idle[2] = {::socket(AF_INET, SOCK_STREAM, 0), ::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting is all these sockets do. Nothing is written to them, so the service has no request
  // to answer and only its timeout can end the wait.
  for (const int fd : idle) ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  RawReply reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The moment at which the places come free is not fixed, so the request is repeated every 20 ms
  // until it gets 200. The 30 seconds are a ceiling for slow machines, a hundred times the 300 ms
  // timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    reply = service.send(post("/translate", kGoodBody));
    if (reply.status == 200) break;
    // While the places are taken, the one other answer accepted is 503. A connection dropped
    // without a reply would give status 0 and fail here.
    EXPECT_EQ(reply.status, 503) << reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached after success and after the deadline alike; in the second case reply still holds the
  // last refusal, and this check fails.
  EXPECT_EQ(reply.status, 200);
  // The idle sockets stay open on this side until now, so a place cannot have come free because
  // the test hung up.
  for (const int fd : idle) ::close(fd);
}

}  // namespace
