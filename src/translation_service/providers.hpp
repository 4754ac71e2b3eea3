#pragma once
// The two remote providers the Options page offers, each used only when the user configured it:
// "openai", any OpenAI-compatible chat-completions endpoint (OpenAI itself or a local server that
// speaks its API), and "google", the Cloud Translation v2 REST API. Their keys go to their own hosts
// only and never into a message, a log line or a reply of this service.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"

namespace ulmaren_lib::translation_service {

struct ProviderCall {
  std::vector<std::string> texts;
  std::string target;
  std::optional<std::string> source;
  std::string context;
};

// A failure with the status this service answers: 502 for a provider that failed or answered wrongly,
// 504 for one that did not answer in time.
struct ProviderError {
  int status = 502;
  std::string message;
};

using ProviderResult = std::expected<std::vector<std::string>, ProviderError>;

struct OpenAiSettings {
  std::string base_url = "https://api.openai.com/v1";  // ".../chat/completions" is appended
  std::string api_key;                                  // empty for local servers that need none
  std::string model = "gpt-4o-mini";
  std::chrono::milliseconds timeout{30000};
};

struct GoogleSettings {
  std::string url = "https://translation.googleapis.com/language/translate/v2";
  std::string api_key;
  std::chrono::milliseconds timeout{30000};
};

// The instructions of a chat request: the target (and source) language, the rule to answer with one
// translation per text, and the user's context text when there is one.
[[nodiscard]] std::string openai_instructions(const ProviderCall& call);

// The translations in a chat-completions reply body: its first choice's message content, a JSON object
// {"translations": [...]} (possibly fenced as a code block) holding exactly `expected` strings.
[[nodiscard]] ProviderResult read_openai_reply(std::string_view body, std::size_t expected);
// The translations in a Cloud Translation v2 reply body, exactly `expected` of them.
[[nodiscard]] ProviderResult read_google_reply(std::string_view body, std::size_t expected);

// One request to the provider for all texts of the call; blocks the calling thread (never the run
// time's event thread) until the provider answers, fails or its time-out passes.
[[nodiscard]] ProviderResult translate_with_openai(core::runtime::Runtime& runtime, const OpenAiSettings& settings,
                                                   const ProviderCall& call);
[[nodiscard]] ProviderResult translate_with_google(core::runtime::Runtime& runtime, const GoogleSettings& settings,
                                                   const ProviderCall& call);

}  // namespace ulmaren_lib::translation_service
