#include "ocr_engine/pipeline/vornocr/thread_pool.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include "base/log.hpp"

namespace vorn_ocr::pipeline::vornocr {
namespace {

TEST(GlobalThreadPool, RefusesZeroThreads) {
  const auto outcome = configure_global_thread_pool(0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "configuration: Failed to configure global thread pool: the number of threads must be at least 1");
}

TEST(GlobalThreadPool, OnlyTheFirstConfigurationRuns) {
  base::log::ScopedCapture capture;
  ASSERT_TRUE(configure_global_thread_pool_once(4));
  const bool first_ran = capture.count(base::log::Level::Debug, "global thread pool") == 1;
  capture.clear();
  ASSERT_TRUE(configure_global_thread_pool_once(2));
  EXPECT_EQ(capture.count(base::log::Level::Debug, "global thread pool"), 0u);
  // Another test in this process may have run the step first.
  if (first_ran) {
    EXPECT_EQ(oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism), 4u);
  }
  // Once configured, the pool refuses another size.
  const auto again = configure_global_thread_pool(3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "configuration: Failed to configure global thread pool: the global thread pool has already been initialized");
}

}  // namespace
}  // namespace vorn_ocr::pipeline::vornocr
