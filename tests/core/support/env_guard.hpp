#pragma once
// Sets or removes environment variables for one test and restores them afterwards.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/env.hpp"

namespace core_test {

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ulmaren_lib::core::env::set(it->first.c_str(), *it->second);
      } else {
        ulmaren_lib::core::env::unset(it->first.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value) {
    save(name);
    ulmaren_lib::core::env::set(name.c_str(), value);
  }
  void unset(const std::string& name) {
    save(name);
    ulmaren_lib::core::env::unset(name.c_str());
  }

 private:
  void save(const std::string& name) { saved_.emplace_back(name, ulmaren_lib::core::env::var(name.c_str())); }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace core_test
