#include "link/link_state.h"

#include <gtest/gtest.h>

namespace orv::link {
namespace {

TEST(LinkState, SampleInTheSameInstantDividesByAMicrosecond) {
  LinkState s(100.0);
  s.add_down(3);
  TrafficSample t = s.sample_traffic(100.0);
  EXPECT_DOUBLE_EQ(t.rate_down, 3 / 0.000001);
  // A clock that steps back is treated the same way, never as negative time.
  s.add_up(1);
  t = s.sample_traffic(99.0);
  EXPECT_DOUBLE_EQ(t.rate_up, 1 / 0.000001);
}

TEST(LinkState, RatesCoverTheBytesSinceTheLastSample) {
  LinkState s(0.0);
  s.add_down(1000);
  s.sample_traffic(1.0);
  s.add_down(3000);
  s.add_up(500);
  TrafficSample t = s.sample_traffic(2.0);
  EXPECT_DOUBLE_EQ(t.rate_down, 3000);
  EXPECT_DOUBLE_EQ(t.rate_up, 500);
  EXPECT_EQ(t.total_down, 4000u);
  EXPECT_EQ(t.total_up, 500u);
  t = s.sample_traffic(3.0);
  EXPECT_DOUBLE_EQ(t.rate_down, 0);
}

TEST(LinkState, BeginRunResetsInTheSameStepAndRefusesASecondRun) {
  LinkState s(0.0);
  s.add_down(10);
  s.sample_traffic(1.0);
  auto run = s.begin_run(5.0);
  ASSERT_TRUE(run);
  EXPECT_FALSE(s.begin_run(5.0));
  TrafficSample t = s.sample_traffic(5.5);
  EXPECT_EQ(t.total_down, 0u);
  // The first sample after Start spans the time since Start.
  s.add_down(3000);
  t = s.sample_traffic(6.0);
  EXPECT_DOUBLE_EQ(t.rate_down, 3000 / 0.5);
}

TEST(LinkState, AnEarlierRunIsNoLongerCurrentAfterARestart) {
  LinkState s;
  auto first = *s.begin_run(0);
  EXPECT_TRUE(s.run_is_current(first));
  s.set_running(false);
  EXPECT_FALSE(s.run_is_current(first));
  auto second = *s.begin_run(0);
  EXPECT_TRUE(s.run_is_current(second));
  EXPECT_FALSE(s.run_is_current(first));
}

TEST(LinkState, EndRunLowersTheFlagOnlyForTheCurrentRun) {
  struct Row {
    const char* name;
    bool restarted;  // Stop and a new Start came in between
    bool still_running;
  } rows[] = {
      {"the current run ends", false, false},
      {"a run that was replaced leaves the new one running", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LinkState s;
    auto run = *s.begin_run(0);
    if (row.restarted) {
      s.set_running(false);
      s.begin_run(0);
    }
    EXPECT_EQ(s.end_run(run), !row.restarted);
    EXPECT_EQ(s.is_running(), row.still_running);
  }
}

TEST(LinkState, ConnectionFromAnEarlierRunKeepsCountingAfterReset) {
  LinkState s(0.0);
  s.begin_run(0.0);
  s.set_running(false);
  s.begin_run(1.0);
  s.add_down(7);  // a pump of a connection opened in the first run
  EXPECT_EQ(s.totals().total_down, 7u);
}

}  // namespace
}  // namespace orv::link
