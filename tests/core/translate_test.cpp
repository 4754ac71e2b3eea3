#include "core/translate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/log.hpp"
#include "common/loopback_server.hpp"
#include "core/http/status.hpp"
#include "core/support/env_guard.hpp"

namespace {

using namespace std::chrono_literals;
using core_test::EnvGuard;
using test_support::LoopbackServer;
using test_support::ScriptedReply;
using ulmaren_lib::core::AppResult;
using ulmaren_lib::core::runtime::Runtime;
using ulmaren_lib::core::runtime::Task;
namespace translate = ulmaren_lib::core::translate;

using Texts = std::vector<std::string>;

struct Call {
  Texts texts = {"Hallo", "Welt"};
  std::string target = "de";
  std::optional<std::string> source;
  std::optional<std::string> token;
  std::string provider = "openai";
  std::string context;
};

AppResult<Texts> run_call(Runtime& runtime, Call call) {
  return runtime.block_on(translate::translate_texts(call.texts, call.target, call.source, call.token, call.provider,
                                                     call.context));
}

TEST(Translate, TimeoutParsing) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {std::nullopt, 15}, {"20", 20}, {"+20", 20}, {"0", 0}, {"007", 7},
      {"20s", 15}, {" 20", 15}, {"20 ", 15}, {"-1", 15}, {"1.5", 15}, {"+", 15}, {"-", 15}, {"", 15}, {"++1", 15},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate::parse_timeout_seconds(c.value), c.seconds) << c.value.value_or("<unset>");
  }
}

TEST(Translate, BodyPreview) {
  const std::string ascii600(600, 'a');
  std::string straddling = std::string(510, 'b') + "\xE2\x82\xAC" + "tail";  // € at bytes 510..512
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {ascii600, std::string(512, 'a') + "\xE2\x80\xA6"},
      {straddling, std::string(510, 'b') + "\xE2\x80\xA6"},
      {"  ok \n", "ok"},
      {"\xC2\xA0\xE3\x80\x80ok\t\r\n", "ok"},  // no-break space, ideographic space
      {"", ""},
      {std::string(512, 'c'), std::string(512, 'c')},
      {"\xFF\xFE", "<non-utf8 body>"},
      {"ok\xC3", "<non-utf8 body>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate::body_preview(c.body, 512), c.want) << c.body.substr(0, 20);
  }
}

TEST(Translate, BodyPreviewRemovesTheToken) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.payload.sig";
  struct Case {
    std::string body;
    std::string secret;
    std::string want;
  };
  const Case cases[] = {
      {"{\"echo\":\"Bearer " + token + "\"}", token, "{\"echo\":\"Bearer <redacted>\"}"},
      {token + " and " + token, token, "<redacted> and <redacted>"},
      // Removed before the cut, so no prefix of the token survives at the end of a long preview.
      {std::string(500, 'a') + token, token, std::string(500, 'a') + "<redacted>"},
      {std::string(508, 'a') + token, token, std::string(508, 'a') + "<red\xE2\x80\xA6"},
      {"no token here", token, "no token here"},
      {"an empty secret removes nothing", "", "an empty secret removes nothing"},
  };
  for (const auto& c : cases) {
    const std::string preview = translate::body_preview(c.body, 512, c.secret);
    EXPECT_EQ(preview, c.want);
    if (!c.secret.empty()) {
      EXPECT_EQ(preview.find("payload"), std::string::npos);
    }
  }
}

// A service may echo the token cut short, re-cased or in pieces: every run of 16 or more of its
// characters goes, shorter runs (which ordinary text shares with any token) stay.
TEST(Translate, BodyPreviewRemovesAlteredEchoesOfTheToken) {
  const std::string token = "eyJhbGciOiJub25lIn0.eyJ1c2VyX2lkIjoiUTdrMnBYIn0.Zm9vYmFyQmF6UXV4";
  const auto lower = [](std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const auto upper = [](std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  };
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"Bearer " + token.substr(0, 30) + "...", "Bearer <redacted>..."},
      {"auth=" + lower(token), "auth=<redacted>"},
      {"AUTH=" + upper(token.substr(10)), "AUTH=<redacted>"},
      {"mid " + token.substr(20, 16) + " end", "mid <redacted> end"},
      {"short " + token.substr(20, 15) + " stays", "short " + token.substr(20, 15) + " stays"},
      // Two pieces with other text between them: each piece goes on its own.
      {token.substr(0, 20) + " / " + token.substr(40, 20), "<redacted> / <redacted>"},
      // A token that lies inside a longer run of its own alphabet: only the echoed part goes.
      {"xyzxyz" + token + "xyzxyz", "xyzxyz<redacted>xyzxyz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate::body_preview(c.body, 512, token), c.want) << c.body;
  }
  // Before the cut: no part of the token survives at the end of a long preview either.
  const std::string preview = translate::body_preview(std::string(490, 'q') + lower(token), 512, token);
  EXPECT_EQ(preview, std::string(490, 'q') + "<redacted>");
}

TEST(Translate, RequestBody) {
  struct Case {
    translate::TranslateRequest request;
    std::string want;
  };
  const Case cases[] = {
      {{{"a", "b"}, "de", std::nullopt, "text", "openai", std::nullopt},
       R"({"q":["a","b"],"target":"de","format":"text","provider":"openai"})"},
      {{{"a"}, "de", "en", "text", "openai", "  "},
       R"({"q":["a"],"target":"de","source":"en","format":"text","provider":"openai","context":"  "})"},
      {{{}, "", std::nullopt, "text", "", std::nullopt}, R"({"q":[],"target":"","format":"text","provider":""})"},
      {{{"say \"hi\"\\\n\t\x01/\xC3\xA9"}, "de", std::nullopt, "text", "p", std::nullopt},
       "{\"q\":[\"say \\\"hi\\\"\\\\\\n\\t\\u0001/\xC3\xA9\"],\"target\":\"de\",\"format\":\"text\",\"provider\":\"p\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.to_json(), c.want);
}

TEST(Translate, ResponseReading) {
  struct Case {
    const char* body;
    bool ok;
    Texts texts;
  };
  const Case cases[] = {
      {R"({"translated_text":["x","y"],"elapsed_ms":12})", true, {"x", "y"}},
      {R"({"translatedText":["x"]})", true, {"x"}},
      {R"( {"elapsed_ms":null,"other":{"a":[1,{"b":null}]},"translated_text":[],"other":5} )", true, {}},
      {R"({"translated_text":["x"],"elapsed_ms":12.5})", false, {}},
      {R"({"translated_text":["x"],"elapsed_ms":-3})", false, {}},
      {R"({"translated_text":["x"],"elapsed_ms":12,"elapsed_ms":13})", false, {}},
      {R"({"translated_text":["x"],"translatedText":["x"]})", false, {}},
      {R"({"translated_text":null})", false, {}},
      {R"({"translated_text":["x",1]})", false, {}},
      {R"({"translated_text":["x",["y"]]})", false, {}},
      {R"({"translated_text":"x"})", false, {}},
      {R"({"elapsed_ms":1})", false, {}},
      {R"(["x"])", false, {}},
      {R"("x")", false, {}},
      {R"({"translated_text":["x"]} trailing)", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = translate::LocalTranslationResponse::parse(c.body);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.body;
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->translated_text, c.texts) << c.body;
    } else if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << c.body;
    }
  }
  EXPECT_EQ(translate::LocalTranslationResponse::parse(R"({"translated_text":[],"elapsed_ms":12})")->elapsed_ms, 12u);
}

TEST(Translate, ServiceUrl) {
  EnvGuard env;
  env.unset("ULMAREN_URL");
  const auto fallback = translate::translation_service_url();
  EXPECT_EQ(fallback, translate::default_translation_service_url());
  EXPECT_TRUE(fallback.starts_with("https://"));
  EXPECT_TRUE(fallback.ends_with("/translate"));
  env.set("ULMAREN_URL", "");
  EXPECT_EQ(translate::translation_service_url(), "");  // empty is used as it is
  env.set("ULMAREN_URL", "https://elsewhere.example/translate");
  EXPECT_EQ(translate::translation_service_url(), "https://elsewhere.example/translate");
  env.set("ULMAREN_URL", "\xFF");
  EXPECT_EQ(translate::translation_service_url(), fallback);  // not Unicode: as if unset
}

TEST(Translate, ExactRequestBytes) {
  const std::string reply = R"({"translated_text":["Hello","World"],"elapsed_ms":3})";
  LoopbackServer server({ScriptedReply::ok(reply), ScriptedReply::ok(reply), ScriptedReply::ok(reply)});
  EnvGuard env;
  env.set("ULMAREN_URL", server.url());
  env.unset("ULMAREN_TIMEOUT");
  Runtime runtime;

  Call plain;
  Call full;
  full.source = "de";
  full.token = "tok-123";
  full.context = "a game menu";
  Call empty_token;
  empty_token.token = "";
  for (const Call& call : {plain, full, empty_token}) {
    const auto result = run_call(runtime, call);
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    EXPECT_EQ(*result, (Texts{"Hello", "World"}));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string body_plain = R"({"q":["Hallo","Welt"],"target":"de","format":"text","provider":"openai"})";
  const std::string body_full =
      R"({"q":["Hallo","Welt"],"target":"de","source":"de","format":"text","provider":"openai","context":"a game menu"})";
  EXPECT_EQ(requests[0].raw, "POST /translate HTTP/1.1\r\n" + host + "Accept: */*\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(body_plain.size()) + "\r\n\r\n" + body_plain);
  EXPECT_EQ(requests[1].raw, "POST /translate HTTP/1.1\r\n" + host +
                                 "Accept: */*\r\nContent-Type: application/json\r\nAuthorization: Bearer tok-123\r\n"
                                 "Content-Length: " + std::to_string(body_full.size()) + "\r\n\r\n" + body_full);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer ");
}

TEST(Translate, ReplyTable) {
  struct Case {
    ScriptedReply reply;
    Texts texts;
    std::string message;  // empty: success
  };
  const Case cases[] = {
      {ScriptedReply::with(401, "Go Away", "  {\"error\":\"bad token\"}\n"), {"a"},
       R"(translate API returned 401 Unauthorized: {"error":"bad token"})"},
      {ScriptedReply::with(599, "Weird", "x"), {"a"}, "translate API returned 599 <unknown status code>: x"},
      {ScriptedReply::with(500, "Internal Server Error", ""), {"a"}, "translate API returned 500 Internal Server Error: "},
      {ScriptedReply::ok(""), {"a"},
       "failed to deserialize success payload into LocalTranslationResponse. Body preview: "},
      {ScriptedReply::ok(R"({"translated_text":["x"],"translatedText":["x"]})"), {"a"},
       R"(failed to deserialize success payload into LocalTranslationResponse. Body preview: {"translated_text":["x"],"translatedText":["x"]})"},
      {ScriptedReply::ok(R"({"translatedText":["x"],"n":[1,2]})"), {"a"}, ""},
      {ScriptedReply::with(204, "No Content", ""), {"a"},
       "failed to deserialize success payload into LocalTranslationResponse. Body preview: "},
      {ScriptedReply::ok(R"({"translated_text":["x","y"]})"), {"a", "b", "c"},
       "response invariant mismatch: expected 3 items, got 2"},
      // Only white space may surround the JSON value: a byte-order mark is not white space.
      {ScriptedReply::ok("\xEF\xBB\xBF{\"translated_text\":[\"x\"]}"), {"a"},
       "failed to deserialize success payload into LocalTranslationResponse. Body preview: "
       "\xEF\xBB\xBF{\"translated_text\":[\"x\"]}"},
      {ScriptedReply::ok(" \r\n{\"translated_text\":[\"x\"]}\t\n"), {"a"}, ""},
  };
  std::vector<ScriptedReply> script;
  for (const auto& c : cases) script.push_back(c.reply);
  LoopbackServer server(script);
  EnvGuard env;
  env.set("ULMAREN_URL", server.url());
  Runtime runtime;
  for (const auto& c : cases) {
    base::log::ScopedCapture capture;
    Call call;
    call.texts = c.texts;
    const auto result = run_call(runtime, call);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().chain_text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.message;
      EXPECT_EQ(result.error().message(), c.message);
    }
    const auto responses = capture.with_message("translate API response");
    ASSERT_EQ(responses.size(), 1u) << c.message;
    EXPECT_EQ(*responses[0].field_value("status"), ulmaren_lib::core::http::status_text(c.reply.status));
    EXPECT_EQ(*responses[0].field_value("body_len"), std::to_string(c.reply.body.size()));
    const auto mismatch = capture.with_message("translated_text length mismatch");
    if (c.texts.size() == 3) {
      ASSERT_EQ(mismatch.size(), 1u);
      EXPECT_EQ(mismatch[0].level, base::log::Level::Warn);
      EXPECT_EQ(*mismatch[0].field_value("expected"), "3");
      EXPECT_EQ(*mismatch[0].field_value("got"), "2");
    } else {
      EXPECT_TRUE(mismatch.empty());
    }
  }
}

TEST(Translate, RequestFailuresAndTimeOuts) {
  LoopbackServer server({ScriptedReply::ok(R"({"translated_text":["x"]})").delay_head(10'000ms),
                         ScriptedReply::ok(R"({"translated_text":["x"]})").pause_body_after(5, 10'000ms)});
  EnvGuard env;
  Runtime runtime;
  Call call;
  call.texts = {"a"};
  call.token = "secret-token";
  struct Case {
    std::string url;
    std::optional<std::string> timeout;
    std::optional<std::string> token;
    std::string message;
  };
  const Case cases[] = {
      {server.url(), "1", "secret-token", "HTTP request to ulmaren failed"},    // no head within 1 s
      {server.url(), "+1", "secret-token", "failed to read response body"},    // body stalls
      {server.url(), "0", "secret-token", "HTTP request to ulmaren failed"},    // zero time-out
      {"", std::nullopt, "secret-token", "HTTP request to ulmaren failed"},
      {"not a url", std::nullopt, "secret-token", "HTTP request to ulmaren failed"},
      {"http://example.org/translate", std::nullopt, "secret-token", "HTTP request to ulmaren failed"},
      {server.url(), std::nullopt, "secret\r\nX-Injected: 1", "HTTP request to ulmaren failed"},
  };
  for (const auto& c : cases) {
    base::log::ScopedCapture capture;
    env.set("ULMAREN_URL", c.url);
    if (c.timeout) {
      env.set("ULMAREN_TIMEOUT", *c.timeout);
    } else {
      env.unset("ULMAREN_TIMEOUT");
    }
    call.token = c.token;
    const auto result = run_call(runtime, call);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().message(), c.message) << c.url;
    EXPECT_GE(result.error().chain().size(), 2u);  // the client's cause stays below
    for (const auto& event : capture.events()) {
      for (const auto& f : event.fields) EXPECT_EQ(f.value.find("secret"), std::string::npos);
      EXPECT_EQ(event.message.find("secret"), std::string::npos);
    }
  }
  EXPECT_EQ(server.requests().size(), 2u);  // refused requests sent nothing
}

TEST(Translate, EchoedTokenReachesNeitherTheErrorNorTheLog) {
  const std::string token = "tok-5f3a9c1e-secret";
  // A faulty service that echoes the request's Authorization header in its error body.
  LoopbackServer server([](const test_support::RecordedRequest& request) {
    return ScriptedReply::with(401, "Unauthorized",
                               "{\"error\":\"invalid\",\"authorization\":\"" +
                                   request.header("Authorization").value_or("") + "\"}");
  });
  EnvGuard env;
  env.set("ULMAREN_URL", server.url());
  Runtime runtime;
  base::log::ScopedCapture capture("trace");
  Call call;
  call.token = token;
  const auto result = run_call(runtime, call);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer " + token);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            R"(translate API returned 401 Unauthorized: {"error":"invalid","authorization":"Bearer <redacted>"})");
  EXPECT_EQ(result.error().chain_text().find("5f3a9c1e"), std::string::npos);
  for (const auto& event : capture.events()) {
    EXPECT_EQ(base::log::format_line(event, {.with_location = true}).find("5f3a9c1e"), std::string::npos);
  }
}

TEST(Translate, OversizedReplyFailsAsABodyError) {
  LoopbackServer server({ScriptedReply::ok("{\"translated_text\":[\"").stream(std::string(64 << 10, 'x'), 0)});
  EnvGuard env;
  env.set("ULMAREN_URL", server.url());
  env.set("ULMAREN_TIMEOUT", "600");
  Runtime runtime;
  const auto result = run_call(runtime, Call{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "failed to read response body");
  EXPECT_NE(result.error().chain_text().find("response body exceeds the limit"), std::string::npos);
}

// Records whether each event was logged on a run time's event thread.
class ThreadRecordingSink final : public base::log::Sink {
 public:
  void write(const base::log::Event& event) override {
    std::lock_guard lock(mutex_);
    on_event_thread_.emplace_back(event.message, ulmaren_lib::core::runtime::Runtime::current() != nullptr);
  }
  std::vector<std::pair<std::string, bool>> records() const {
    std::lock_guard lock(mutex_);
    return on_event_thread_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> on_event_thread_;
};

TEST(Translate, ReplyIsReadOffTheEventThread) {
  // A large valid reply with a count mismatch, so reading it logs before and after the parse.
  std::string body = "{\"translated_text\":[";
  for (int i = 0; i < 100'000; ++i) body += "\"translation number " + std::to_string(i) + "\",";
  body += "\"last\"]}";
  LoopbackServer server({ScriptedReply::ok(body)});
  EnvGuard env;
  env.set("ULMAREN_URL", server.url());
  Runtime runtime;
  base::log::ScopedCapture capture("debug");
  auto sink = std::make_shared<ThreadRecordingSink>();
  base::log::add_sink(sink);
  const auto result = run_call(runtime, Call{});
  base::log::remove_sink(sink.get());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "response invariant mismatch: expected 2 items, got 100001");
  const auto records = sink->records();
  const std::vector<std::pair<std::string, bool>> want = {{"translate API response", false},
                                                          {"translated_text length mismatch", false}};
  EXPECT_EQ(records, want);
}

}  // namespace
