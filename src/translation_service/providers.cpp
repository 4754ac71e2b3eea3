/*
 * Sends a batch of texts to one of two remote translation APIs in a single HTTP request and turns
 * the answer into one string per text, or into an error carrying an HTTP status. Both senders
 * build a JSON body, block on the client through the runtime, then give a 2xx body to their reader
 * and any other outcome to exchange_error. The readers compare the number of translations with the
 * number of texts sent, because the two are matched by position alone. Nothing is kept between
 * calls.
 */
#include "translation_service/providers.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "core/http/client.hpp"
#include "core/http/status.hpp"
#include "core/translate.hpp"

namespace ulmaren_lib::translation_service {
namespace {

using nlohmann::json;

// Rounds up to whole seconds, so a short limit does not read as zero: 500 ms gives (500 + 999) /
// 1000 = 1, 1500 ms gives 2 and 30000 ms stays 30.
std::string seconds_text(std::chrono::milliseconds timeout) {
  return std::to_string((timeout.count() + 999) / 1000) + " s";
}

// What a failed exchange tells the user. The provider's own message is kept for errors it explains
// (a quota, an unknown model) but not for a refused key, whose message may quote part of it.
ProviderError exchange_error(std::string_view name, const core::http::Client::Result& result,
                             std::chrono::milliseconds timeout, const std::string& key) {
  if (!result) {
    if (result.error().timed_out)
      return {504, std::string(name) + " provider did not answer within " + seconds_text(timeout)};
    // The google key travels in the request URL, so a transport message that quotes the URL could
    // carry it; the key is handed to the redaction for that reason.
    return {502, std::string(name) + " provider cannot be reached: " +
                     core::translate::redact_token_echoes(result.error().message, key)};
  }
  const long status = result->status;
  // Answered as 502 rather than passed on as 401, which the service itself uses when a user's
  // sign-in is refused.
  if (status == 401 || status == 403)
    return {502, std::string(name) + " provider refused the configured key (" + core::http::status_text(status) + ")"};
  std::string detail;
  try {
    const json body = json::parse(result->body);
    // operator[] on a const json must not be given a missing key, hence contains() before each
    // lookup. A body of another shape, or one that is not JSON, leaves detail empty and the raw
    // body is used instead.
    if (body.contains("error") && body["error"].is_object() && body["error"].contains("message") &&
        body["error"]["message"].is_string())
      detail = body["error"]["message"].get<std::string>();
  } catch (const json::exception&) {
  }
  if (detail.empty()) detail = result->body;
  return {502, std::string(name) + " provider returned " + core::http::status_text(status) + ": " +
                   core::translate::body_preview(detail, 300, key)};
}

std::string count_message(std::string_view name, std::size_t got, std::size_t expected) {
  return std::string(name) + " provider answered " + std::to_string(got) + " translations for " +
         std::to_string(expected) + " texts";
}

// The JSON object of a chat answer: the content itself, or the content of a fenced code block.
std::string_view json_object_text(std::string_view content) {
  // Cuts from the first opening brace to the last closing one, which drops a code fence or a
  // sentence around the object. Without such a pair the content goes back whole and the caller's
  // parse decides. The result is a view into the caller's string, which must outlive it.
  const std::size_t open = content.find('{');
  const std::size_t close = content.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return content;
  return content.substr(open, close - open + 1);
}

}  // namespace

std::string openai_instructions(const ProviderCall& call) {
  std::string text = "You translate text read from a computer screen. The user message is a JSON array of " +
                     std::to_string(call.texts.size()) + " strings. Translate each string";
  if (call.source) text += " from the language with code \"" + *call.source + "\"";
  text += " into the language with code \"" + call.target + "\". ";
  text +=
      "Answer with only a JSON object {\"translations\": [...]} whose array holds exactly one translated string per "
      "input string, in the same order. Never merge, split, drop or add strings; keep numbers, names and symbols "
      "as they are; a string that needs no translation is returned unchanged.";
  if (!call.context.empty()) text += "\nContext of the text, from the user: " + call.context;
  return text;
}

ProviderResult read_openai_reply(std::string_view body, std::size_t expected) {
  std::string content;
  try {
    const json reply = json::parse(body);
    // The message content is itself JSON held in a JSON string, so it is parsed a second time
    // below. at() throws on a missing key or an empty choices array, which the catch turns into a
    // 502.
    content = reply.at("choices").at(0).at("message").at("content").get<std::string>();
  } catch (const json::exception&) {
    return std::unexpected(ProviderError{502, "openai provider answered without a chat message"});
  }
  json translations;
  try {
    translations = json::parse(json_object_text(content)).at("translations");
  } catch (const json::exception&) {
    return std::unexpected(ProviderError{502, "openai provider answered without a list of translations"});
  }
  if (!translations.is_array()) return std::unexpected(ProviderError{502, "openai provider answered without a list of translations"});
  // With 4 texts and 3 answers nothing tells which text was merged or dropped, so the whole reply
  // is refused instead of shifting translations onto the wrong texts.
  if (translations.size() != expected) return std::unexpected(ProviderError{502, count_message("openai", translations.size(), expected)});
  std::vector<std::string> out;
  for (const auto& item : translations) {
    if (!item.is_string()) return std::unexpected(ProviderError{502, "openai provider answered a translation that is not text"});
    out.push_back(item.get<std::string>());
  }
  return out;
}

ProviderResult read_google_reply(std::string_view body, std::size_t expected) {
  std::vector<std::string> out;
  try {
    const json translations = json::parse(body).at("data").at("translations");
    if (!translations.is_array())
      return std::unexpected(ProviderError{502, "google provider answered without a list of translations"});
    if (translations.size() != expected)
      return std::unexpected(ProviderError{502, count_message("google", translations.size(), expected)});
    for (const auto& item : translations) out.push_back(item.at("translatedText").get<std::string>());
  } catch (const json::exception&) {
    return std::unexpected(ProviderError{502, "google provider answered without a list of translations"});
  }
  return out;
}

ProviderResult translate_with_openai(core::runtime::Runtime& runtime, const OpenAiSettings& settings,
                                     const ProviderCall& call) {
  if (call.texts.empty()) return std::vector<std::string>{};
  // The texts go as one string holding a JSON array, so quotes and line breaks inside a text
  // cannot blur where it ends.
  json request = {{"model", settings.model},
                  {"temperature", 0},
                  {"messages", json::array({json{{"role", "system"}, {"content", openai_instructions(call)}},
                                            json{{"role", "user"}, {"content", json(call.texts).dump()}}})}};
  auto client = core::http::Client::create(settings.timeout);
  if (!client) return std::unexpected(ProviderError{500, "cannot make an HTTP client: " + client.error()});
  std::string url = settings.base_url;
  while (url.ends_with('/')) url.pop_back();
  url += "/chat/completions";
  std::optional<std::string> bearer;
  if (!settings.api_key.empty()) bearer = settings.api_key;
  const auto result = runtime.block_on(client->post_json(url, request.dump(), bearer));
  if (!result || result->status < 200 || result->status > 299)
    return std::unexpected(exchange_error("openai", result, settings.timeout, settings.api_key));
  return read_openai_reply(result->body, call.texts.size());
}

ProviderResult translate_with_google(core::runtime::Runtime& runtime, const GoogleSettings& settings,
                                     const ProviderCall& call) {
  if (call.texts.empty()) return std::vector<std::string>{};
  // The v2 API treats the input as HTML unless told otherwise and may then return apostrophes and
  // the like as entities. Without a source it detects the language itself.
  json request = {{"q", call.texts}, {"target", call.target}, {"format", "text"}};
  if (call.source) request["source"] = *call.source;
  auto client = core::http::Client::create(settings.timeout);
  if (!client) return std::unexpected(ProviderError{500, "cannot make an HTTP client: " + client.error()});
  // The v2 API takes its key as a query parameter; keys hold only URL-safe characters.
  const std::string url = settings.url + (settings.url.find('?') == std::string::npos ? "?key=" : "&key=") + settings.api_key;
  const auto result = runtime.block_on(client->post_json(url, request.dump(), std::nullopt));
  if (!result || result->status < 200 || result->status > 299)
    return std::unexpected(exchange_error("google", result, settings.timeout, settings.api_key));
  return read_google_reply(result->body, call.texts.size());
}

}  // namespace ulmaren_lib::translation_service
