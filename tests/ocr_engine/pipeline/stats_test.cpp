/*
 * Checks how a stats record keeps its running average: each call's total time is spread over the
 * images counted so far, and the locked variant gives the same arithmetic through a snapshot. The
 * expected averages are whole numbers, so plain equality on doubles holds.
 */
#include "ocr_engine/pipeline/stats.hpp"

#include <gtest/gtest.h>

namespace vorn_ocr::pipeline {
namespace {

TEST(PipelineStats, SpreadsEachCallOverAllImagesSoFar) {
  PipelineStats stats;
  stats.record_run(1, 1, 0, 120.0);
  EXPECT_EQ(stats.average_time_ms, 120.0);
  stats.record_run(3, 0, 3, 300.0);
  EXPECT_EQ(stats.average_time_ms, 105.0);  // (300 + 120 * 1) / 4
  EXPECT_EQ(stats.total_processed, 4u);
  EXPECT_EQ(stats.successful, 1u);
  EXPECT_EQ(stats.failed, 3u);
  // A call without images adds its time, not images.
  stats.record_run(0, 0, 0, 40.0);
  EXPECT_EQ(stats.total_processed, 4u);
  EXPECT_EQ(stats.average_time_ms, 115.0);  // (40 + 105 * 4) / 4
}

TEST(PipelineStats, EmptyCallOnFreshStatsKeepsZeroAverage) {
  PipelineStats stats;
  // With no image to divide by, the 25 ms leave no trace and the record still equals a new one.
  stats.record_run(0, 0, 0, 25.0);
  EXPECT_EQ(stats, PipelineStats{});
}

TEST(PipelineStats, SharedStatsUpdateUnderTheirLock) {
  SharedPipelineStats shared;
  shared.record_run(2, 2, 0, 10.0);
  const PipelineStats copy = shared.snapshot();
  EXPECT_EQ(copy.total_processed, 2u);
  EXPECT_EQ(copy.successful, 2u);
  EXPECT_EQ(copy.average_time_ms, 5.0);
}

}  // namespace
}  // namespace vorn_ocr::pipeline
