/*
 * Answers the HTTP requests of a local translation service and builds its configuration from the
 * environment. handle() turns away browser pages and foreign host names before it looks at the
 * path, then passes POST /translate to translate(). That checks the body, picks an engine, asks
 * check_user() for a sign-in where a configured key would be spent, and shapes the outcome into a
 * response. A remote provider that config_from_env() left unset is replaced by the offline engine.
 * Standard exceptions thrown on the way end in handle() as a 500.
 */
#include "translation_service/service.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "core/env.hpp"
#include "core/http/client.hpp"

#ifndef ULMAREN_SERVICE_PROJECT_ID
#define ULMAREN_SERVICE_PROJECT_ID ""
#endif
#ifndef ULMAREN_SERVICE_EMULATOR_TOKENS
// config_from_env reads no variable for this, so whether emulator tokens are accepted is fixed
// when the program is built.
#define ULMAREN_SERVICE_EMULATOR_TOKENS 0
#endif

namespace ulmaren_lib::translation_service {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Host names that can only mean this machine. A page that rebinds its own name to 127.0.0.1 still sends
// its own name here, and is refused.
bool loopback_host(std::string_view host_header) {
  std::string host = lower(host_header);
  // An IPv6 address is bracketed because it holds colons itself. "[::1]:8080" leaves ":8080" as
  // rest and is accepted; "[::1]x" is refused for the text after the bracket.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    return host.substr(0, close + 1) == "[::1]";
  }
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  // 127.0.0.0/8, dotted quad.
  int parts = 0;
  std::size_t start = 0;
  // The test is <= so that a trailing dot is seen: for "127.0.0.1." start becomes 10, the length,
  // the next part is empty and the name is refused. With < the loop would end with four parts and
  // accept it.
  while (start <= host.size()) {
    const std::size_t dot = host.find('.', start);
    const std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The length and digit tests run before stoi, which would throw on text or on a number too
    // large for int.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
      return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// The google key is appended to the URL unescaped, where a character such as '&' or '#' would cut
// it short.
bool url_safe(std::string_view text) {
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_' && c != '.' && c != '~') return false;
  return true;
}

// Blank counts as unset, so a variable left empty keeps the default. The value itself comes back
// untrimmed: " 5" as a time-out still holds its space and fails the digit test.
std::optional<std::string> non_empty_var(const char* name) {
  auto value = core::env::var(name);
  if (value && base::utf8::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace

// Collects complaints in problems instead of failing: a bad time-out leaves 30 s in force, and a
// bad provider setting turns just that provider off.
ServiceConfig config_from_env(std::vector<std::string>& problems) {
  ServiceConfig config;
  std::chrono::milliseconds timeout{30000};
  if (const auto seconds = non_empty_var("ULMAREN_PROVIDER_TIMEOUT")) {
    if (seconds->size() <= 4 && seconds->find_first_not_of("0123456789") == std::string::npos && std::stoi(*seconds) > 0)
      timeout = std::chrono::seconds(std::stoi(*seconds));
    else
      problems.push_back("ULMAREN_PROVIDER_TIMEOUT must be a whole number of seconds from 1 to 9999");
  }

  const auto openai_key = non_empty_var("ULMAREN_OPENAI_API_KEY");
  const auto openai_url = non_empty_var("ULMAREN_OPENAI_BASE_URL");
  // Either variable turns the provider on: a key alone uses the default base URL, a base URL alone
  // means a server called without a key. A model alone does nothing.
  if (openai_key || openai_url) {
    OpenAiSettings openai;
    if (openai_key) openai.api_key = *openai_key;
    if (openai_url) openai.base_url = *openai_url;
    if (const auto model = non_empty_var("ULMAREN_OPENAI_MODEL")) openai.model = *model;
    openai.timeout = timeout;
    if (openai_key && !core::http::is_valid_header_value(*openai_key)) {
      problems.push_back("ULMAREN_OPENAI_API_KEY holds characters a key cannot have; the openai provider is off");
    } else if (const auto checked = core::http::check_url(openai.base_url + "/chat/completions"); !checked) {
      problems.push_back("ULMAREN_OPENAI_BASE_URL is refused (" + checked.error() + "); the openai provider is off");
    } else {
      config.openai = std::move(openai);
    }
  }

  if (const auto google_key = non_empty_var("ULMAREN_GOOGLE_API_KEY")) {
    GoogleSettings google;
    google.api_key = *google_key;
    if (const auto url = non_empty_var("ULMAREN_GOOGLE_TRANSLATE_URL")) google.url = *url;
    google.timeout = timeout;
    if (!url_safe(google.api_key)) {
      problems.push_back("ULMAREN_GOOGLE_API_KEY holds characters a key cannot have; the google provider is off");
    } else if (const auto checked = core::http::check_url(google.url); !checked) {
      problems.push_back("ULMAREN_GOOGLE_TRANSLATE_URL is refused (" + checked.error() + "); the google provider is off");
    } else {
      config.google = std::move(google);
    }
  }

  config.id_token.project_id = non_empty_var("ULMAREN_FIREBASE_PROJECT_ID").value_or(ULMAREN_SERVICE_PROJECT_ID);
  if (const auto keys = non_empty_var("ULMAREN_ID_TOKEN_KEYS_URL")) config.id_token.keys_url = *keys;
  config.id_token.accept_emulator_tokens = ULMAREN_SERVICE_EMULATOR_TOKENS != 0;
  if (const auto modes = non_empty_var("ULMAREN_APERTIUM_MODES")) config.apertium_modes = *modes;
  return config;
}

// The verifier is built from config_, not from the moved-from parameter, and from the runtime.
// Members are initialised in declaration order, so both must be declared before verifier_.
TranslationService::TranslationService(ServiceConfig config, std::shared_ptr<OfflineTranslator> offline)
    : config_(std::move(config)),
      offline_(std::move(offline)),
      runtime_(std::make_unique<core::runtime::Runtime>(core::runtime::Runtime::Options{2})),
      verifier_(std::make_unique<IdTokenVerifier>(config_.id_token, *runtime_)) {}

TranslationService::~TranslationService() = default;

HttpResponse TranslationService::handle(const HttpRequest& request) {
  try {
    // Browsers add these headers themselves and page scripts cannot remove them. The test comes
    // before the method and path, so a CORS preflight, which carries Origin, gets 403 too.
    if (request.header("Origin") || request.header("Sec-Fetch-Site"))
      return HttpResponse::text(403, "requests from web pages are refused");
    const auto host = request.header("Host");
    if (!host) return HttpResponse::text(400, "the request has no Host header");
    if (!loopback_host(*host)) return HttpResponse::text(403, "the service answers loopback host names only");

    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/translate") {
      if (request.method != "POST") {
        HttpResponse response = HttpResponse::text(405, "use POST for /translate");
        response.headers.emplace_back("Allow", "POST");
        return response;
      }
      return translate(request);
    }
    if (path == "/account") {
      if (request.method != "DELETE") {
        HttpResponse response = HttpResponse::text(405, "use DELETE for /account");
        response.headers.emplace_back("Allow", "DELETE");
        return response;
      }
      // The service keeps nothing of an account: there is nothing to delete.
      HttpResponse response;
      response.status = 204;
      return response;
    }
    return HttpResponse::text(404, "no such endpoint; the service answers POST /translate and DELETE /account");
  } catch (const std::exception& error) {
    LOG_ERROR(kLogTarget, "request failed", {base::log::field("error", std::string(error.what()))});
    return HttpResponse::text(500, "internal error of the translation service");
  }
}

std::optional<HttpResponse> TranslationService::check_user(const HttpRequest& request, std::string_view provider) {
  const auto authorization = request.header("Authorization");
  // The scheme is compared without regard to case. Passing this test proves at least seven
  // characters, which substr(7) below needs, as it throws past the end.
  if (!authorization || !lower(authorization->substr(0, 7)).starts_with("bearer "))
    return HttpResponse::text(401, "sign in to use the " + std::string(provider) + " provider");
  if (config_.id_token.project_id.empty())
    return HttpResponse::text(401, "no cloud project is set to check sign-ins (ULMAREN_FIREBASE_PROJECT_ID)");
  const auto user = verifier_->verify(base::utf8::trim_white_space(authorization->substr(7)));
  if (!user) {
    LOG_INFO(kLogTarget, "sign-in token refused", {base::log::field("reason", user.error())});
    return HttpResponse::text(401, "the sign-in was refused: " + user.error() + "; sign in again");
  }
  return std::nullopt;
}

HttpResponse TranslationService::translate(const HttpRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const auto content_type = request.header("Content-Type");
  if (!content_type || !lower(*content_type).starts_with("application/json"))
    return HttpResponse::text(415, "the request body must be application/json");
  // Malformed bytes get a clear 400 here; the strict dump() that builds the provider requests
  // would throw on them and end as a 500.
  if (!base::utf8::is_valid(request.body)) return HttpResponse::text(400, "the request body is not valid UTF-8");
  auto parsed = parse_translate_request(request.body);
  if (!parsed) return HttpResponse::text(400, parsed.error());
  const TranslateRequest& body = *parsed;

  std::expected<std::vector<std::string>, HttpResponse> translated;
  std::string used;
  const ProviderCall call{body.q, body.target, body.source, body.context};
  // The requested provider counts only if it is configured. A request for "openai" with
  // config_.openai unset runs the offline engine instead, and used tells the log which engine was
  // chosen.
  if (body.provider == "openai" && config_.openai) {
    used = "openai";
    // Without a key there is nothing to spend, so no sign-in is asked for. The google branch has
    // no such test, since config_from_env sets that provider up only with a key.
    if (!config_.openai->api_key.empty())
      if (auto refused = check_user(request, used)) return std::move(*refused);
    auto result = translate_with_openai(*runtime_, *config_.openai, call);
    if (result) translated = std::move(*result);
    else translated = std::unexpected(HttpResponse::text(result.error().status, result.error().message));
  } else if (body.provider == "google" && config_.google) {
    used = "google";
    if (auto refused = check_user(request, used)) return std::move(*refused);
    auto result = translate_with_google(*runtime_, *config_.google, call);
    if (result) translated = std::move(*result);
    else translated = std::unexpected(HttpResponse::text(result.error().status, result.error().message));
  } else {
    used = "offline";
    auto result = offline_->translate(body.q, body.target, body.source);
    if (result) {
      translated = std::move(*result);
    } else {
      // 422 marks a text or language pair the engine cannot handle, 500 a pipeline that failed or
      // ran out of time.
      const int status = result.error().kind == EngineError::Kind::Failed ? 500 : 422;
      translated = std::unexpected(HttpResponse::text(status, result.error().message));
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!translated) {
    LOG_WARN(kLogTarget, "translation failed",
             {base::log::field("engine", used), base::log::field("status", translated.error().status),
              base::log::field("reason", translated.error().body)});
    return std::move(translated).error();
  }
  LOG_INFO(kLogTarget, "translated",
           {base::log::field("engine", used), base::log::field("texts", body.q.size()),
            base::log::field("target", body.target), base::log::field("elapsed_ms", elapsed.count())});
  HttpResponse response;
  // Should a translation hold invalid UTF-8, replace puts U+FFFD in its place, where the default
  // handler would throw and lose the whole reply.
  response.body = nlohmann::json{{"translated_text", std::move(*translated)}, {"elapsed_ms", elapsed.count()}}
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

}  // namespace ulmaren_lib::translation_service
