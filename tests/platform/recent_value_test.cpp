#include "platform/recent_value.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Read = std::expected<int, std::string>;

class RecentValueTest : public ::testing::Test {
 protected:
  // Each read returns the next number.
  Read read() {
    ++reads;
    return reads * 10;
  }
  Read get_at(RecentValue<int>::Clock::duration since_start) {
    return recent.get([this] { return read(); }, start + since_start);
  }
  RecentValue<int> recent{1s};
  RecentValue<int>::Clock::time_point start = RecentValue<int>::Clock::now();
  int reads = 0;
};

TEST_F(RecentValueTest, KeptUntilTheLimitOrAReportedChange) {
  EXPECT_EQ(get_at(0ms), 10);
  EXPECT_EQ(get_at(999ms), 10);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(get_at(1000ms), 20);  // too old
  recent.changed();
  EXPECT_EQ(get_at(1001ms), 30);
  EXPECT_EQ(get_at(1002ms), 30);
  EXPECT_EQ(reads, 3);
}

TEST_F(RecentValueTest, AFailedReadOrOneOvertakenByAChangeIsNotKept) {
  EXPECT_EQ(recent.get([] { return Read(std::unexpected("no monitors")); }, start), Read(std::unexpected("no monitors")));
  EXPECT_EQ(get_at(0ms), 10);
  recent.changed();
  // The change arrives while the value is being read: that value may predate it.
  EXPECT_EQ(recent.get(
                [this] {
                  recent.changed();
                  return read();
                },
                start),
            20);
  EXPECT_EQ(get_at(1ms), 30);
  EXPECT_EQ(get_at(2ms), 30);
}

}  // namespace
}  // namespace platform
