#include "core_shell/google_auth/credentials.hpp"

#include <gtest/gtest.h>

#include "core/support/env_guard.hpp"

namespace {

namespace ga = ulmaren_lib::core_shell::google_auth;

TEST(Credentials, RunTimeVariableWinsWheneverPresent) {
  struct Case {
    std::optional<std::string> runtime_value;
    const char* build_value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"rt", "built", "rt"},
      {"", "built", ""},  // present but empty: used as it is
      {std::nullopt, "built", "built"},
      {std::nullopt, "", std::nullopt},  // an empty build value is none
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ga::pick_credential(c.runtime_value, c.build_value), c.expected)
        << c.runtime_value.value_or("<absent>") << " / " << c.build_value;
  }
}

TEST(Credentials, ReadFromTheEnvironmentAtEveryCall) {
  core_test::EnvGuard env;
  env.set("GOOGLE_OAUTH_CLIENT_ID", "id-1.apps.example");
  env.set("GOOGLE_OAUTH_CLIENT_SECRET", "");
  EXPECT_EQ(ga::oauth_client_id(), "id-1.apps.example");
  EXPECT_EQ(ga::oauth_client_secret(), "");
  env.set("GOOGLE_OAUTH_CLIENT_ID", "id-2");
  EXPECT_EQ(ga::oauth_client_id(), "id-2");
  // Not valid UTF-8: as if absent, so the build setting (if any) decides.
  env.set("GOOGLE_OAUTH_CLIENT_ID", "\xFF");
  EXPECT_NE(ga::oauth_client_id(), "\xFF");
}

}  // namespace
