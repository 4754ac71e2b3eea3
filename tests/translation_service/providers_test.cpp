// The providers behind the service, played by loopback stand-ins of their APIs: the request they get,
// the user's sign-in the service asks for before it spends a key, and every way a provider can fail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/loopback_server.hpp"
#include "translation_service/service_support.hpp"
#include "translation_service/token_support.hpp"

namespace {

using namespace service_test;
using test_support::LoopbackServer;
using test_support::ScriptedReply;
using nlohmann::json;

constexpr const char* kOpenAiKey = "sk-test-0123456789abcdefghijklmnop";
constexpr const char* kGoogleKey = "AIzaTestKey0123456789abcdefghijk";
constexpr const char* kProject = "ulmaren-test";

// The content is dumped on its own first, because a chat reply carries the model's answer as a
// string that holds JSON, not as nested JSON. The argument may be something other than a list,
// which the failure test uses to get a malformed answer.
std::string chat_reply(const json& translations) {
  const json content = {{"translations", translations}};
  return json{{"choices", json::array({json{{"message", {{"role", "assistant"}, {"content", content.dump()}}}}})}}.dump();
}

// Builds one object per text, in the order given, so the number of texts passed in is the number
// of translations the service will count.
std::string google_reply(const std::vector<std::string>& texts) {
  json translations = json::array();
  for (const auto& text : texts) translations.push_back({{"translatedText", text}, {"detectedSourceLanguage", "en"}});
  return json{{"data", {{"translations", translations}}}}.dump();
}

// The service with both providers pointing at stand-ins, and a key list stand-in for the sign-in check.
struct ProviderFixture {
  // Has to be declared before keys: the server's handler reads it, and members are destroyed in
  // reverse order, so the server is gone before the key is.
  SigningKey key;
  LoopbackServer keys;
  std::string good_token;

  explicit ProviderFixture()
      : keys([this](const test_support::RecordedRequest&) {
          // The list maps a key id to a certificate. The id has to match the "kid" in a token's
          // header, or the service finds no key to check the signature with.
          return ScriptedReply::ok(json{{"key-1", key.certificate_pem()}}.dump())
              .header("Cache-Control", "public, max-age=600");
        }) {
    // Signed once and used by every test that needs a valid sign-in for kProject.
    good_token = key.sign({{"alg", "RS256"}, {"kid", "key-1"}, {"typ", "JWT"}}, claims(kProject));
  }

  // Both providers are configured, with the same time limit. A test that is about one of them
  // passes an address where nothing is expected to answer for the other.
  ServiceConfig config(const std::string& openai_url, const std::string& google_url,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    ServiceConfig config;
    config.openai = OpenAiSettings{openai_url, kOpenAiKey, "test-model", timeout};
    config.google = GoogleSettings{google_url, kGoogleKey, timeout};
    // With these settings unsigned tokens are refused. The sign-in test turns
    // accept_emulator_tokens on in a copy of its own.
    config.id_token = IdTokenSettings{kProject, keys.url("/keys"), false};
    return config;
  }

  [[nodiscard]] std::string bearer() const { return "Authorization: Bearer " + good_token; }
};

std::string request_body(const std::string& provider, const std::string& context = "") {
  // The two texts here are the 2 in the "for 2 texts" messages of the failure cases, so both have
  // to change together. No source language is named, which the Google test relies on.
  json body = {{"q", {"Open the door", "Seven apples"}}, {"target", "de"}, {"format", "text"}, {"provider", provider}};
  // An empty context leaves the field out altogether instead of sending an empty string.
  if (!context.empty()) body["context"] = context;
  return body.dump();
}

TEST(Providers, OpenAiGetsTheTextsTheContextAndTheKeyAndAnswersOnePerText) {
  ProviderFixture fixture;
  LoopbackServer openai({ScriptedReply::ok(chat_reply({"Öffne die Tür", "Sieben Äpfel"}))});
  RunningService service(fixture.config(openai.url("/v1"), "http://127.0.0.1:9/unused"));

  const RawReply reply = service.send(post("/translate", request_body("openai", "a game's menu"), {fixture.bearer()}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body).at("translated_text"), json({"Öffne die Tür", "Sieben Äpfel"}));
  // A provider that answers must not cost a call of the offline engine as well.
  EXPECT_EQ(service.offline().calls(), 0);

  const auto requests = openai.requests();
  ASSERT_EQ(requests.size(), 1U);
  // The service adds the rest of the path to the configured base, which ends in /v1 here.
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  // The request to the service carried the user's token in this header. What goes on to the
  // provider must be the configured key, not that token.
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kOpenAiKey);
  const json sent = json::parse(requests[0].body);
  EXPECT_EQ(sent.at("model"), "test-model");
  // The first message holds the instructions, with the context and the quoted target language. The
  // texts travel apart from them in the second message.
  const std::string instructions = sent.at("messages").at(0).at("content");
  EXPECT_NE(instructions.find("a game's menu"), std::string::npos) << instructions;
  EXPECT_NE(instructions.find("\"de\""), std::string::npos) << instructions;
  // The texts are sent as a JSON list inside a string, so the content is taken out as a string and
  // parsed a second time.
  EXPECT_EQ(json::parse(sent.at("messages").at(1).at("content").get<std::string>()), json({"Open the door", "Seven apples"}));
}

TEST(Providers, GoogleGetsTheTextsAndTheKeyAndAnswersOnePerText) {
  ProviderFixture fixture;
  LoopbackServer google({ScriptedReply::ok(google_reply({"Öffne die Tür", "Sieben Äpfel"}))});
  RunningService service(fixture.config("http://127.0.0.1:9/unused", google.url("/language/translate/v2")));

  const RawReply reply = service.send(post("/translate", request_body("google"), {fixture.bearer()}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body).at("translated_text"), json({"Öffne die Tür", "Sieben Äpfel"}));
  const auto requests = google.requests();
  ASSERT_EQ(requests.size(), 1U);
  // This provider gets its key in the query string, not in a header, and the configured address is
  // used as it is, with no path added.
  EXPECT_EQ(requests[0].target, std::string("/language/translate/v2?key=") + kGoogleKey);
  const json sent = json::parse(requests[0].body);
  EXPECT_EQ(sent.at("q"), json({"Open the door", "Seven apples"}));
  EXPECT_EQ(sent.at("target"), "de");
  EXPECT_EQ(sent.at("format"), "text");
  // The caller named no source language, so none may be made up on the way.
  EXPECT_FALSE(sent.contains("source"));
}

TEST(Providers, FailuresOfEitherProviderGetAStatusAndAMessageButNeverTheKey) {
  ProviderFixture fixture;
  struct Case {
    const char* name;
    const char* provider;
    ScriptedReply reply;
    int status;
    const char* message;
  };
  // Answers that are wrong or refused give 502 and time-outs give 504. A provider's own 401 or 403
  // also becomes 502, because a 401 from the service tells the user to sign in. {"Nur eins"} turns
  // into a JSON list of one, while the bare "text" stays a string and so counts as no list.
  // Several replies repeat the key on purpose, to see that it is not passed on.
  const Case cases[] = {
      {"openai wrong count", "openai", ScriptedReply::ok(chat_reply({"Nur eins"})), 502,
       "openai provider answered 1 translations for 2 texts"},
      {"openai no list", "openai", ScriptedReply::ok(chat_reply("text")), 502, "without a list"},
      {"openai not a chat reply", "openai", ScriptedReply::ok("{}"), 502, "without a chat message"},
      {"openai error status", "openai",
       ScriptedReply::with(429, "Too Many Requests", R"({"error":{"message":"quota exceeded"}})"), 502,
       "openai provider returned 429 Too Many Requests: quota exceeded"},
      {"openai key refused", "openai",
       ScriptedReply::with(401, "Unauthorized",
                           std::string(R"({"error":{"message":"Incorrect API key provided: )") + kOpenAiKey + "\"}}"),
       502, "refused the configured key (401 Unauthorized)"},
      {"openai time-out", "openai", ScriptedReply::ok(chat_reply({"a", "b"})).delay_head(std::chrono::seconds(30)), 504,
       "did not answer within 1 s"},
      {"google wrong count", "google", ScriptedReply::ok(google_reply({"a", "b", "c"})), 502,
       "google provider answered 3 translations for 2 texts"},
      {"google error status", "google",
       ScriptedReply::with(500, "Internal Server Error", std::string("backend failed for key ") + kGoogleKey), 502,
       "google provider returned 500 Internal Server Error"},
      {"google key refused", "google", ScriptedReply::with(403, "Forbidden", kGoogleKey), 502, "refused the configured key"},
      {"google time-out", "google", ScriptedReply::ok(google_reply({"a", "b"})).delay_head(std::chrono::seconds(30)), 504,
       "did not answer within 1 s"},
  };
  for (const auto& c : cases) {
    // Each case gets its own server and its own service, so no reply or state is left over from
    // the case before.
    LoopbackServer provider({c.reply});
    // Both providers get the same address, and the provider named in the request decides which of
    // them calls it.
    const std::string url = std::string(c.provider) == "openai" ? provider.url("/v1") : provider.url("/v2");
    // The limit of one second is what "within 1 s" in the messages refers to. The time-out cases
    // hold their reply back for 30 seconds, far beyond it.
    RunningService service(fixture.config(url, url, std::chrono::seconds(1)));
    const RawReply reply = service.send(post("/translate", request_body(c.provider), {fixture.bearer()}));
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.body.find(kOpenAiKey), std::string::npos) << c.name << " echoes the key";
    EXPECT_EQ(reply.body.find(kGoogleKey), std::string::npos) << c.name << " echoes the key";
    // The searches above find a whole key; this one also catches a key that was cut short, for
    // instance with the end of a long message.
    EXPECT_EQ(reply.body.find("AIzaTestKey0123"), std::string::npos) << c.name << " echoes part of the key";
    // The service goes on: the offline engine still answers.
    EXPECT_EQ(service.send(post("/translate", request_body(""))).status, 200) << c.name;
  }
}

TEST(Providers, AConfiguredKeyIsSpentOnlyForASignedInUserOfTheProject) {
  ProviderFixture fixture;
  // Its token names "key-1" like the good one, so the service finds a certificate and it is the
  // signature that fails, not the lookup.
  SigningKey stranger;
  LoopbackServer openai([](const test_support::RecordedRequest&) { return ScriptedReply::ok(chat_reply({"a", "b"})); });
  auto expired = claims(kProject);
  // One second before the token's own time of issue, so it has expired while everything else about
  // it is in order.
  expired["exp"] = expired["iat"].get<std::int64_t>() - 1;
  auto other_project = claims("someone-else");
  auto other_issuer = claims(kProject);
  // Ends in the right project name, so a check of the ending alone would let it through.
  other_issuer["iss"] = "https://evil.example/" + std::string(kProject);
  auto no_subject = claims(kProject);
  no_subject["sub"] = "";
  const json rs256 = {{"alg", "RS256"}, {"kid", "key-1"}};
  // An unsigned token still has three parts: the last dot is followed by an empty signature.
  const std::string unsigned_token = base64url(json{{"alg", "none"}, {"typ", "JWT"}}.dump()) + "." +
                                     base64url(claims(kProject).dump()) + ".";
  const std::string good = fixture.good_token;
  std::string tampered = good;
  // Changes the fifth character of the claims part and leaves the header and the signature alone.
  // The choice between 'A' and 'B' makes sure that it really differs. The case expects no more
  // than "refused", not a particular cause.
  tampered[good.find('.') + 5] = tampered[good.find('.') + 5] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::vector<std::string> headers;
    int status;
    const char* message;
  } const cases[] = {
      {"no token", {}, 401, "sign in to use the openai provider"},
      {"not a bearer", {"Authorization: Basic abc"}, 401, "sign in"},
      {"not a JWT", {"Authorization: Bearer abc"}, 401, "not a JWT"},
      {"another key", {"Authorization: Bearer " + stranger.sign(rs256, claims(kProject))}, 401, "signature"},
      {"tampered claims", {"Authorization: Bearer " + tampered}, 401, "refused"},
      {"unknown key id", {"Authorization: Bearer " + fixture.key.sign({{"alg", "RS256"}, {"kid", "key-9"}}, claims(kProject))}, 401, "unknown key"},
      {"expired", {"Authorization: Bearer " + fixture.key.sign(rs256, expired)}, 401, "expired"},
      {"other project", {"Authorization: Bearer " + fixture.key.sign(rs256, other_project)}, 401, "another project"},
      {"other issuer", {"Authorization: Bearer " + fixture.key.sign(rs256, other_issuer)}, 401, "another issuer"},
      {"no subject", {"Authorization: Bearer " + fixture.key.sign(rs256, no_subject)}, 401, "no user"},
      {"emulator token in a real build", {"Authorization: Bearer " + unsigned_token}, 401, "RS256"},
      {"HS256", {"Authorization: Bearer " + base64url(R"({"alg":"HS256"})") + "." + base64url(claims(kProject).dump()) + ".c2ln"},
       401, "RS256"},
      {"good token", {fixture.bearer()}, 200, "translated_text"},
  };
  // One service takes all the cases, so the count of provider requests after the loop covers the
  // whole table.
  RunningService service(fixture.config(openai.url("/v1"), "http://127.0.0.1:9/unused"));
  for (const auto& c : cases) {
    const RawReply reply = service.send(post("/translate", request_body("openai"), c.headers));
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    // The status is 401 for every refusal, so it is the message that shows which check turned the
    // token away.
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.name << ": " << reply.body;
  }
  // Twelve cases are refused and the last one passes, which leaves one request. This must be
  // checked before the emulator service below, whose accepted request goes to the same server.
  EXPECT_EQ(openai.requests().size(), 1U) << "the key was spent for a request without a good sign-in";
  // The key list was fetched once and then kept, as its max-age allows; the unknown key id fetched it once more.
  EXPECT_LE(fixture.keys.requests().size(), 2U);
  // The offline engine answers anyone on this machine.
  EXPECT_EQ(service.send(post("/translate", request_body("apertium"))).status, 200);

  // A build that signs in at the emulators takes their unsigned tokens, still for its own project only.
  auto config = fixture.config(openai.url("/v1"), "http://127.0.0.1:9/unused");
  // Lifts the need for a signature but not the checks of the claims, as the two requests below
  // show: the first token is for kProject, the second for another project.
  config.id_token.accept_emulator_tokens = true;
  RunningService emulator_build(std::move(config));
  EXPECT_EQ(emulator_build.send(post("/translate", request_body("openai"), {"Authorization: Bearer " + unsigned_token})).status, 200);
  const std::string foreign = base64url(json{{"alg", "none"}}.dump()) + "." + base64url(other_project.dump()) + ".";
  EXPECT_EQ(emulator_build.send(post("/translate", request_body("openai"), {"Authorization: Bearer " + foreign})).status, 401);
}

TEST(Providers, AnUnconfiguredProviderLeavesTheRequestToTheOfflineEngine) {
  // An empty configuration has neither a provider nor sign-in settings, so even a request for
  // "openai" is answered without a token.
  RunningService service(ServiceConfig{});
  for (const char* provider : {"openai", "google", "", "deepl"}) {
    const RawReply reply = service.send(post("/translate", request_body(provider)));
    EXPECT_EQ(reply.status, 200) << provider << ": " << reply.body;
  }
  // One call for each name in the loop, including the empty and the unknown one; a name added
  // there raises this number.
  EXPECT_EQ(service.offline().calls(), 4);
}

}  // namespace
