#include "ocr_engine/pipeline/vornocr/thread_pool.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

TEST(GlobalThreadPool, RefusesZeroThreads) {
  const auto outcome = configure_global_thread_pool(0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "configuration: Failed to configure global thread pool: the number of threads must be at least 1");
}

// The pool can be sized once per process, and another test of this program may have sized it already:
// the rule is checked in a process of its own, which exits with 0 only when every step held.
TEST(GlobalThreadPool, OnlyTheFirstConfigurationRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto fail = [](const char* what) {
          std::fprintf(stderr, "%s\n", what);
          std::exit(1);
        };
        const auto parallelism = [] {
          return oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
        };
        base::log::ScopedCapture capture;
        if (!configure_global_thread_pool_once(4)) fail("the first configuration failed");
        if (capture.count(base::log::Level::Debug, "global thread pool") != 1) {
          fail("the first configuration did not run");
        }
        if (parallelism() != 4) fail("the first configuration did not size the pool");
        capture.clear();
        if (!configure_global_thread_pool_once(2)) fail("a later configuration failed");
        if (capture.count(base::log::Level::Debug, "global thread pool") != 0) fail("a later configuration ran");
        if (parallelism() != 4) fail("a later configuration resized the pool");
        // Once configured, the pool refuses another size.
        const auto again = configure_global_thread_pool(3);
        if (again || again.error().message() != "configuration: Failed to configure global thread pool: the global "
                                                 "thread pool has already been initialized") {
          fail("a direct reconfiguration was not refused");
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn_ocr::pipeline::vornocr
