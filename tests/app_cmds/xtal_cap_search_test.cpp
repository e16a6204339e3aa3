// The calibration tab's capacitance search on its own: the probes it asks for, the best value
// it keeps, and the records it fills, per chip family.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "app_cmds/xtal_cap_search.h"

namespace {

// Runs a search with answers from `delta_of(value)`; the values tried, then the best.
struct SearchRun {
  std::vector<int64_t> tried;
  int64_t best;
  int64_t final_delta;
};
SearchRun run_search(ChipFamily family, const std::function<int64_t(int64_t)>& delta_of) {
  app_cmds::XtalCapSearch search(family);
  SearchRun run{};
  while (const auto probe = search.next()) {
    run.tried.push_back(probe->value);
    search.take(delta_of(probe->value));
  }
  run.best = search.best();
  run.final_delta = search.final_delta();
  return run;
}

TEST(CalSearch, StepsAndTheBitRuleFollowTheFamily) {
  EXPECT_EQ(app_cmds::XtalCapSearch::steps_for(ChipFamily::VALLEN), 5);
  for (ChipFamily family : {ChipFamily::MORVA, ChipFamily::MORVA_20, ChipFamily::TIBRO_1X, ChipFamily::LUNDRA})
    EXPECT_EQ(app_cmds::XtalCapSearch::steps_for(family), 8);

  // 8 steps, +500 everywhere: every bit goes, no extra check, the first value stays best.
  const SearchRun all_positive = run_search(ChipFamily::LUNDRA, [](int64_t) { return 500; });
  EXPECT_EQ(all_positive.tried, (std::vector<int64_t>{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80}));
  EXPECT_EQ(all_positive.best, 0x80);

  // 5 steps: a negative error removes the bit; the offset falls as the value rises.
  const SearchRun vallen = run_search(ChipFamily::VALLEN, [](int64_t v) { return (0x13 - v) * 2000; });
  EXPECT_EQ(vallen.tried, (std::vector<int64_t>{0x10, 0x18, 0x14, 0x12, 0x13, 0x13}));
  EXPECT_EQ(vallen.best, 0x13);
  EXPECT_EQ(vallen.final_delta, 0);

  // 8 steps toward 0x5A where the offset rises with the value.
  const SearchRun tibro = run_search(ChipFamily::TIBRO_1X, [](int64_t v) { return (v - 0x5A) * 1700; });
  EXPECT_EQ(tibro.tried, (std::vector<int64_t>{0x80, 0x40, 0x60, 0x50, 0x58, 0x5C, 0x5A, 0x5B, 0x5A}));
  EXPECT_EQ(tibro.best, 0x5A);
}

TEST(CalSearch, ExtraCheckOneStepAboveASearchThatEndedBelowTheTarget) {
  // The last step lands above the target and is removed; the best so far lies below it with a
  // positive error, so one step up is measured again.
  struct Case {
    std::vector<int64_t> deltas;
    std::vector<int64_t> tried;
    int64_t best;
  };
  const Case cases[] = {
      {{-970, -170, 230, 30, -70, -10, -12}, {0x10, 0x08, 0x04, 0x06, 0x07, 0x07, 0x07}, 0x07},  // taken
      {{-970, -170, 230, 30, -70, -30, 31}, {0x10, 0x08, 0x04, 0x06, 0x07, 0x07, 0x06}, 0x06},   // equal: kept
  };
  for (const Case& c : cases) {
    size_t next = 0;
    const SearchRun run = run_search(ChipFamily::VALLEN, [&](int64_t) { return c.deltas.at(next++); });
    EXPECT_EQ(run.tried, c.tried);
    EXPECT_EQ(run.best, c.best);
    EXPECT_EQ(run.final_delta, c.deltas.back());
  }
}

TEST(CalSearch, AZeroErrorStaysBestAndRecordsFillTheirPositions) {
  app_cmds::XtalCapSearch search(ChipFamily::TIBRO_1X);
  const int64_t deltas[] = {-900, -400, 0, 50, -50, 20, -20, 10};
  for (int64_t d : deltas) search.take(d);
  EXPECT_EQ(search.best(), 0xE0);  // the third step: 0x80, 0xC0, 0xE0
  ASSERT_EQ(search.next()->kind, app_cmds::CapProbe::Kind::FINAL);
  EXPECT_EQ(search.next()->value, 0xE0);
  search.take(3);
  EXPECT_FALSE(search.next().has_value());
  EXPECT_EQ(search.records()[2].cap, 0xE0);
  EXPECT_EQ(search.records()[2].delta, 0);
  EXPECT_EQ(search.records()[8].cap, 0xE0);
  EXPECT_EQ(search.records()[8].delta, 3);
}

}  // namespace
