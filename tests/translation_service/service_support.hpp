#pragma once
// The service in this process on a free loopback port, with a raw HTTP client that sends exactly the
// bytes a test gives it, and a stand-in for the offline engine that records what it was asked.
#include <mutex>
#include <string>
#include <vector>

#include "translation_service/http_server.hpp"
#include "translation_service/raw_http.hpp"
#include "translation_service/service.hpp"

namespace service_test {

using namespace ulmaren_lib::translation_service;

// Answers every text with "<target>:" and the text.
class RecordingTranslator final : public OfflineTranslator {
 public:
  std::expected<std::vector<std::string>, EngineError> translate(const std::vector<std::string>& texts,
                                                                 const std::string& target,
                                                                 const std::optional<std::string>& source) override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    last_source_ = source;
    if (target == "zh-CN") return std::unexpected(EngineError{EngineError::Kind::NoPair, "no offline engine translates en to zh-CN"});
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(target + ":" + text);
    return out;
  }
  [[nodiscard]] int calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::optional<std::string> last_source() const {
    const std::lock_guard lock(mutex_);
    return last_source_;
  }

 private:
  mutable std::mutex mutex_;
  int calls_ = 0;
  std::optional<std::string> last_source_;
};

class RunningService {
 public:
  explicit RunningService(ServiceConfig config, HttpServerOptions options = {})
      : translator_(std::make_shared<RecordingTranslator>()),
        service_(std::make_shared<TranslationService>(std::move(config), translator_)) {
    auto server = HttpServer::start(options, [service = service_](const HttpRequest& r) { return service->handle(r); });
    if (server) server_ = std::move(*server);
  }
  [[nodiscard]] std::uint16_t port() const { return server_ ? server_->port() : 0; }
  [[nodiscard]] RecordingTranslator& offline() { return *translator_; }
  RawReply send(const std::string& bytes) const { return exchange(port(), bytes); }

 private:
  std::shared_ptr<RecordingTranslator> translator_;
  std::shared_ptr<TranslationService> service_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace service_test
