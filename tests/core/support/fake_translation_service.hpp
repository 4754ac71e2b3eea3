#pragma once
// A translation service on the loopback server: answers each request with "<target>:<text>" for
// every text of `q`, or with a scripted failure status while one is set. Points ULMAREN_URL at itself
// while it lives (through the given EnvGuard).
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/loopback_server.hpp"
#include "core/support/env_guard.hpp"

namespace core_test {

class FakeTranslationService {
 public:
  explicit FakeTranslationService(EnvGuard& env, std::chrono::milliseconds delay = {})
      : server_([this, delay](const test_support::RecordedRequest& request) { return respond(request, delay); }) {
    env.set("ULMAREN_URL", server_.url());
    env.unset("SKIP_CACHE");
    env.unset("ULMAREN_TIMEOUT");
  }

  // While set, every request is answered with this status and a short body.
  void fail_with(int status) { fail_status_ = status; }

  // The `q` of each request received, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> batches() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : server_.requests()) {
      out.push_back(nlohmann::json::parse(request.body).at("q").get<std::vector<std::string>>());
    }
    return out;
  }
  [[nodiscard]] const test_support::LoopbackServer& server() const { return server_; }

 private:
  test_support::ScriptedReply respond(const test_support::RecordedRequest& request, std::chrono::milliseconds delay) {
    if (const int status = fail_status_.load(); status != 0) {
      return test_support::ScriptedReply::with(status, "Failure", "{\"error\":\"scripted\"}");
    }
    const auto body = nlohmann::json::parse(request.body);
    const std::string target = body.at("target").get<std::string>();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& text : body.at("q")) out.push_back(target + ":" + text.get<std::string>());
    return test_support::ScriptedReply::ok(nlohmann::json{{"translated_text", out}, {"elapsed_ms", 1}}.dump())
        .delay_head(delay);
  }

  std::atomic<int> fail_status_{0};
  test_support::LoopbackServer server_;
};

}  // namespace core_test
