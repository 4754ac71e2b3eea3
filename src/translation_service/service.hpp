#pragma once
// The translation service: POST /translate and DELETE /account as the program sends them, answered on
// loopback. The offline engine answers every caller; a configured provider is used for the requests
// that name it, and only for a signed-in user whose ID token checks out, so that nobody else spends the
// user's key. Requests from web pages (an Origin header) and for other host names (a DNS-rebinding
// page) are refused.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "translation_service/http_server.hpp"
#include "translation_service/id_token.hpp"
#include "translation_service/offline_engine.hpp"
#include "translation_service/providers.hpp"
#include "translation_service/translate_request.hpp"

namespace ulmaren_lib::translation_service {

inline constexpr const char* kLogTarget = "ulmaren_lib::translation_service";

struct ServiceConfig {
  std::optional<OpenAiSettings> openai;  // configured: a key or a base URL was given
  std::optional<GoogleSettings> google;  // configured: a key was given
  IdTokenSettings id_token;
  std::filesystem::path apertium_modes = "/usr/share/apertium/modes";
};

// The configuration from the environment (which the service's .env has filled): ULMAREN_OPENAI_API_KEY,
// ULMAREN_OPENAI_BASE_URL, ULMAREN_OPENAI_MODEL, ULMAREN_GOOGLE_API_KEY, ULMAREN_GOOGLE_TRANSLATE_URL,
// ULMAREN_PROVIDER_TIMEOUT (seconds), ULMAREN_FIREBASE_PROJECT_ID, ULMAREN_ID_TOKEN_KEYS_URL,
// ULMAREN_APERTIUM_MODES. `problems` gets a line for every value that was refused.
[[nodiscard]] ServiceConfig config_from_env(std::vector<std::string>& problems);

// Where the offline engine's texts go, so that tests can watch or replace it.
class OfflineTranslator {
 public:
  virtual ~OfflineTranslator() = default;
  [[nodiscard]] virtual std::expected<std::vector<std::string>, EngineError> translate(
      const std::vector<std::string>& texts, const std::string& target, const std::optional<std::string>& source) = 0;
};

// Apertium's engine behind that interface.
class ApertiumTranslator final : public OfflineTranslator {
 public:
  explicit ApertiumTranslator(OfflineEngine::Options options) : engine_(std::move(options)) {}
  std::expected<std::vector<std::string>, EngineError> translate(const std::vector<std::string>& texts,
                                                                 const std::string& target,
                                                                 const std::optional<std::string>& source) override {
    return engine_.translate(texts, target, source);
  }
  [[nodiscard]] OfflineEngine& engine() noexcept { return engine_; }

 private:
  OfflineEngine engine_;
};

class TranslationService {
 public:
  TranslationService(ServiceConfig config, std::shared_ptr<OfflineTranslator> offline);
  ~TranslationService();
  TranslationService(const TranslationService&) = delete;
  TranslationService& operator=(const TranslationService&) = delete;

  // The answer to one request; never throws.
  [[nodiscard]] HttpResponse handle(const HttpRequest& request);

 private:
  HttpResponse translate(const HttpRequest& request);
  // Nothing when the request may spend the provider's key, else the 401 answer.
  std::optional<HttpResponse> check_user(const HttpRequest& request, std::string_view provider);

  ServiceConfig config_;
  std::shared_ptr<OfflineTranslator> offline_;
  std::unique_ptr<core::runtime::Runtime> runtime_;
  std::unique_ptr<IdTokenVerifier> verifier_;
};

}  // namespace ulmaren_lib::translation_service
