/*
 * Checks that context() puts a new message in front of an error's chain while message() shows just
 * the newest one.
 */
#include "core/app_error.hpp"

#include <gtest/gtest.h>

namespace {

using ulmaren_lib::core::AppError;

TEST(AppError, OutermostMessageReachesCallersChainReachesLog) {
  const AppError root("connection refused");
  EXPECT_EQ(root.message(), "connection refused");
  EXPECT_EQ(root.chain_text(), "connection refused");

  // Each context() wraps the result before it, so the last call is outermost and comes first in
  // chain_text().
  const AppError wrapped = root.context("translation request failed").context("translate step failed");
  EXPECT_EQ(wrapped.message(), "translate step failed");
  EXPECT_EQ(wrapped.chain_text(), "translate step failed: translation request failed: connection refused");
  EXPECT_EQ(root.message(), "connection refused");  // wrapping a const error copies it
}

}  // namespace
