/*
 * Turns the JSON body of a translation request into a TranslateRequest, or into one short reason
 * for refusing it. The members are checked in a fixed order and the first failure returns, so a
 * body with several mistakes is told about one. Target and source pass the same language code
 * check.
 */
#include "translation_service/translate_request.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

namespace ulmaren_lib::translation_service {

bool is_language_code(std::string_view code) noexcept {
  const std::size_t dash = code.find('-');
  const std::string_view language = code.substr(0, dash);
  if (language.size() < 2 || language.size() > 3) return false;
  for (const char c : language)
    if (std::isalpha(static_cast<unsigned char>(c)) == 0) return false;
  if (dash == std::string_view::npos) return true;
  // Everything after the first dash is the region: "pt-BR" passes with "BR", "pt-" fails as empty,
  // and "zh-Hant-TW" fails because its second dash is neither a letter nor a digit.
  const std::string_view region = code.substr(dash + 1);
  if (region.empty() || region.size() > 8) return false;
  for (const char c : region)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

std::expected<TranslateRequest, std::string> parse_translate_request(std::string_view body) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("the request body is not JSON");
  }
  if (!json.is_object()) return std::unexpected("the request body must be a JSON object");
  TranslateRequest request;

  const auto q = json.find("q");
  if (q == json.end() || !q->is_array()) return std::unexpected("q must be an array of strings");
  // Checked before any text is copied; exactly kMaxTexts texts pass, and so does an empty array.
  if (q->size() > kMaxTexts) return std::unexpected("q holds more than " + std::to_string(kMaxTexts) + " texts");
  for (const auto& text : *q) {
    if (!text.is_string()) return std::unexpected("q must be an array of strings");
    request.q.push_back(text.get<std::string>());
  }

  const auto target = json.find("target");
  if (target == json.end() || !target->is_string()) return std::unexpected("target must be a language code");
  request.target = target->get<std::string>();
  if (!is_language_code(request.target)) return std::unexpected("target must be a language code");

  // An explicit null counts as absent here and for the members below, while q and target refuse
  // it.
  if (const auto source = json.find("source"); source != json.end() && !source->is_null()) {
    if (!source->is_string() || !is_language_code(source->get<std::string>()))
      return std::unexpected("source must be a language code or absent");
    request.source = source->get<std::string>();
  }
  // The format is checked but not stored, since "text" is the one value that passes.
  if (const auto format = json.find("format"); format != json.end() && !format->is_null()) {
    if (!format->is_string() || format->get<std::string>() != "text") return std::unexpected("format must be \"text\"");
  }
  // A missing or null member leaves its field empty, the same as a sent "".
  for (const auto& [name, field] : {std::pair{"provider", &request.provider}, std::pair{"context", &request.context}}) {
    const auto member = json.find(name);
    if (member == json.end() || member->is_null()) continue;
    if (!member->is_string()) return std::unexpected(std::string(name) + " must be a string");
    *field = member->get<std::string>();
  }
  return request;
}

}  // namespace ulmaren_lib::translation_service
