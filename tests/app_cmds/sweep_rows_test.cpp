// The sweep's arithmetic and texts: PER and outcome per row, the channel list, the settings
// refused before anything is sent, the CSV bytes and the closing line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_cmds/sweep_plan.h"
#include "app_cmds/sweep_rows.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

using namespace app_cmds::sweep;

// Each case is traced through measured_row as PER = (sent − received) / sent × 100 and compared
// with the limit. For example, 1000 sent and 692 received gives 308 / 1000 = 30.8 %, which equals
// the 30.8 limit and still passes, so the comparison includes the limit itself.
TEST(SweepRows, PacketErrorRateAndOutcome) {
  struct Case {
    int64_t sent, received;
    double limit;
    std::optional<double> per;
    SweepOutcome outcome;
  };
  const Case cases[] = {
      {100, 100, 30.8, 0.0, SweepOutcome::PASS},
      {100, 70, 30.8, 30.0, SweepOutcome::PASS},
      {1000, 692, 30.8, 30.8, SweepOutcome::PASS},  // at the limit passes
      {100, 69, 30.8, 31.0, SweepOutcome::FAIL},
      {100, 0, 30.8, 100.0, SweepOutcome::FAIL},
      {100, 120, 30.8, 0.0, SweepOutcome::PASS},    // more received than sent: PER stays at 0
      {200, 150, 10.0, 25.0, SweepOutcome::FAIL},   // a limit of the user's
      {0, 0, 30.8, std::nullopt, SweepOutcome::ERROR},  // nothing sent: nothing measured
      {0, 12, 30.8, std::nullopt, SweepOutcome::ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + " sent, " + std::to_string(c.received) + " received");
    // Channel 7 is used throughout; the expected 2416 MHz fits 2402 + 2 × channel, as do channels
    // 0, 12, 17 and 39 in the tests below.
    const SweepRow row = measured_row(7, c.sent, c.received, c.limit);
    EXPECT_EQ(row.channel, 7);
    EXPECT_EQ(row.freq_mhz, 2416);
    EXPECT_EQ(row.outcome, c.outcome);
    ASSERT_EQ(row.per_pct.has_value(), c.per.has_value());
    if (c.per) {
      EXPECT_NEAR(*row.per_pct, *c.per, 1e-9);
    }
  }
}

// A list is refused as a whole when any item is empty, not a number, outside 0 to 39, or a range
// written high to low. Every refusal must also fill the reason string.
TEST(SweepRows, ChannelLists) {
  struct Case {
    const char* text;
    std::vector<int> channels;  // empty: refused
  };
  // "5,5,4-6" gives {5, 4, 6}, so a repeat is dropped where it reappears and the first-seen order
  // is kept. "0-2, 39" shows that a space after a comma is accepted.
  const Case cases[] = {
      {"0,12,39", {0, 12, 39}},
      {"3-5", {3, 4, 5}},
      {"0-2, 39", {0, 1, 2, 39}},
      {"5,5,4-6", {5, 4, 6}},  // each once, in the order given
      {"39", {39}},
      {"", {}},
      {"40", {}},
      {"-1", {}},
      {"5-3", {}},
      {"0-40", {}},
      {"a", {}},
      {"1,,2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto channels = parse_channel_list(c.text, &why);
    if (c.channels.empty()) {
      EXPECT_FALSE(channels);
      EXPECT_FALSE(why.empty());
    } else {
      ASSERT_TRUE(channels) << why;
      EXPECT_EQ(*channels, c.channels);
    }
  }
  // A null reason pointer is accepted, and the full range 0-39 gives all 40 channels.
  EXPECT_EQ(parse_channel_list("0-39", nullptr)->size(), 40u);
}

// link and generator are the smallest settings that pass; every refused case changes exactly one
// field of one of them.
TEST(SweepRows, SettingsRefusedBeforeAnythingIsSent) {
  SweepSettings link;
  link.channels = {0, 1};
  link.golden_port = "/dev/ttyGOLDEN";
  SweepSettings generator = link;
  generator.mode = SweepMode::GENERATOR;
  generator.expected_packets = 100;
  EXPECT_EQ(settings_problem(link, "/dev/ttyDUT"), std::nullopt);
  EXPECT_EQ(settings_problem(generator, "/dev/ttyDUT"), std::nullopt);

  struct Case {
    const char* what;
    SweepSettings settings;
    const char* message;
  };
  // with takes the settings by value, so each case edits its own copy and link and generator stay
  // valid for the next case.
  auto with = [](SweepSettings s, auto change) {
    change(s);
    return s;
  };
  const Case cases[] = {
      {"no channel", with(link, [](auto& s) { s.channels.clear(); }), "no channel to sweep"},
      {"dwell 0", with(link, [](auto& s) { s.dwell_ms = 0; }), "the dwell must lie in 1 to 60000 ms"},
      {"dwell over 60 s", with(link, [](auto& s) { s.dwell_ms = 60001; }), "the dwell must lie in 1 to 60000 ms"},
      {"single tone", with(link, [](auto& s) { s.phy = 4; }), "the PHY must be 0 (1M), 1 (2M), 2 (125K) or 3 (500K)"},
      {"limit", with(link, [](auto& s) { s.limit_pct = 101; }), "the PER limit must lie in 0 to 100 %"},
      {"own port", with(link, [](auto& s) { s.golden_port = "/dev/ttyDUT"; }),
       "the golden unit's port /dev/ttyDUT is the device's own port"},
      {"no golden", with(link, [](auto& s) { s.golden_port.clear(); }), "no golden unit port"},
      {"expect 0", with(generator, [](auto& s) { s.expected_packets = 0; }),
       "the expected packet count must be at least 1"},
      {"generator and device tx", with(generator, [](auto& s) { s.dut_transmits = true; }),
       "with a generator the device receives; the device cannot transmit"},
  };
  // Each check passes the device's own port, which is what the "own port" case compares the golden
  // unit's port against.
  for (const auto& c : cases) EXPECT_EQ(settings_problem(c.settings, "/dev/ttyDUT"), c.message) << c.what;
}

TEST(SweepRows, CsvBytesAndClosingLine) {
  const std::vector<SweepRow> rows{
      measured_row(0, 160, 160, 30.8),
      measured_row(17, 160, 72, 30.8),
      error_row(39, 0, 0, 30.8, "a command was refused or not answered"),
  };
  // Without an error row there is no note column. The PER is printed with two decimals (0.00,
  // 55.00), while the limit keeps its own short form (30.8).
  EXPECT_EQ(csv_text({rows[0], rows[1]}),
            "channel,freq_mhz,sent,received,per_pct,limit_pct,outcome\n"
            "0,2402,160,160,0.00,30.8,PASS\n"
            "17,2436,160,72,55.00,30.8,FAIL\n");
  EXPECT_EQ(row_text(rows[1]), "ch 17  2436 MHz  sent 160  received 72  PER 55.00 %  FAIL");
  EXPECT_EQ(row_text(rows[2]),
            "ch 39  2480 MHz  sent 0  received 0  PER -  ERROR (a command was refused or not answered)");
  // The worst channel is taken from the measured rows, so channel 39, which has no PER, is
  // skipped. Passing needs at least one row, as the empty list shows.
  EXPECT_EQ(summary_text(rows),
            "sweep: 1 of 3 channels passed, 1 failed, 1 ERROR; worst channel 17 (2436 MHz) PER 55.00 %");
  EXPECT_FALSE(all_passed(rows));
  EXPECT_TRUE(all_passed({rows[0]}));
  EXPECT_FALSE(all_passed({}));
}

TEST(SweepRowsTrust, ErrorRowsCarryTheirReasonAndOnlyTheCountsRead) {
  const std::vector<SweepRow> rows{
      measured_row(0, 160, 160, 30.8),
      error_row(39, 96, std::nullopt, 30.8, "count \"full\", not known"),
      error_row(12, std::nullopt, std::nullopt, 30.8, "golden unit not answering"),
  };
  // A title passed to csv_text becomes a leading "# " line. Once any row has a note, a note column
  // is added and left empty for the PASS row. A note containing quotes or a comma is wrapped in
  // quotes, and each inner quote is doubled.
  EXPECT_EQ(csv_text(rows, "sweep PHY 1M"),
            "# sweep PHY 1M\n"
            "channel,freq_mhz,sent,received,per_pct,limit_pct,outcome,note\n"
            "0,2402,160,160,0.00,30.8,PASS,\n"
            "39,2480,96,,,30.8,ERROR,\"count \"\"full\"\", not known\"\n"
            "12,2426,,,,30.8,ERROR,golden unit not answering\n");
  // A count that was never read prints as "-", just as it is left blank in the CSV.
  EXPECT_EQ(row_text(rows[2]), "ch 12  2426 MHz  sent -  received -  PER -  ERROR (golden unit not answering)");
  // A sweep with ERROR channels and no FAIL has not passed (the program's --strict exits 1).
  EXPECT_FALSE(all_passed({rows[0], rows[2]}));
}

TEST(SweepRowsTrust, ConditionsLineNamesWhatTheSweepRanWith) {
  SweepSettings s;
  s.channels = {0};
  s.dwell_ms = 250;
  s.phy = 1;
  s.pkt_len = 20;
  s.tx_power = 3;
  s.golden_port = "/dev/ttyG";
  s.dut_transmits = true;
  // 86400 seconds is one day after the epoch and is printed as UTC in ISO form. Payload 0 and
  // limit 30.8 are never set here, so they come from the defaults of SweepSettings; phy 1 is named
  // 2M.
  EXPECT_EQ(conditions_text(s, "/dev/ttyD", std::chrono::system_clock::from_time_t(86400)),
            "sweep PHY 2M, length 20 bytes, payload 0, TX power 3, dwell 250 ms, mode link, golden unit /dev/ttyG, "
            "device transmits, limit 30.8 %, device port /dev/ttyD, started 1970-01-02T00:00:00Z");
}

TEST(SweepRowsTrust, LimitsThatAreNoPercentageAreRefused) {
  SweepSettings link;
  link.channels = {0};
  link.golden_port = "/dev/ttyGOLDEN";
  // NaN, infinity, a negative value and a fraction just above 100 all give the same message as the
  // integer 101 case.
  for (double limit : {std::nan(""), double(INFINITY), -1.0, 100.5}) {
    SweepSettings s = link;
    s.limit_pct = limit;
    EXPECT_EQ(settings_problem(s, "/dev/ttyDUT"), "the PER limit must lie in 0 to 100 %") << limit;
  }
}

TEST(SweepRowsTrust, DwellSplitsIntoPartsTheSixteenBitCountCanHold) {
  struct Case {
    const char* what;
    int dwell_ms;
    std::vector<int> parts;
  };
  // At 1600 packets a second, 30000 ms gives 48000 packets, which fits in 65535, but 60000 ms
  // gives 96000 and is split in two. An odd total puts the extra millisecond in the first part:
  // 45001 becomes 22501 + 22500.
  const Case cases[] = {
      {"short dwell: one part", 100, {100}},
      {"30 s at 1600 packets a second: still one part", 30000, {30000}},
      {"60 s: two parts", 60000, {30000, 30000}},
      {"70000 packets at 1600 a second: two parts", 43750, {21875, 21875}},
      {"uneven split", 45001, {22501, 22500}},
  };
  for (const auto& c : cases) {
    SweepSettings s;
    s.dwell_ms = c.dwell_ms;
    EXPECT_EQ(dwell_parts(s), c.parts) << c.what;
  }
}

TEST(SweepRowsTrust, PortUnderAnotherNameIsTheSamePort) {
  // The process id in the folder name keeps concurrent test runs apart.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("sweep_ports_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ttyDUT") << "";
  // Any link left from an earlier run with the same folder name is removed first, because
  // create_symlink fails when the target name already exists.
  std::filesystem::remove(dir / "link");
  std::filesystem::create_symlink(dir / "ttyDUT", dir / "link");
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {(dir / "link").string(), (dir / "ttyDUT").string(), true},
      {"tcp://localhost:4001", "tcp://127.0.0.1:4001", true},
      {"rfc2217://127.0.0.1:4001", "tcp://localhost:4001", true},
      {"tcp://localhost:4001", "tcp://127.0.0.1:4002", false},
      {(dir / "ttyDUT").string(), "tcp://127.0.0.1:4001", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_port(c.a, c.b), c.same) << c.a << " and " << c.b;
  std::filesystem::remove_all(dir);
}

TEST(SweepRowsTrust, CsvFileThatCannotBeWrittenIsFoundFirstAndLeavesNothingBehind) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("sweep_csv_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // The subfolder keeps per.csv a non-empty folder, so a file cannot simply replace it when it is
  // written.
  std::filesystem::create_directories(dir / "per.csv" / "inside");
  EXPECT_EQ(csv_path_problem((dir / "per.csv").string()), "the CSV file " + (dir / "per.csv").string() + " is a folder");
  EXPECT_EQ(csv_path_problem((dir / "none" / "per.csv").string()),
            "the folder of the CSV file " + (dir / "none" / "per.csv").string() + " does not exist");
  EXPECT_EQ(csv_path_problem((dir / "good.csv").string()), std::nullopt);
  // The folder came where the file goes after the sweep began: the write fails, whole.
  EXPECT_TRUE(write_csv_file((dir / "per.csv").string(), "channel\n"));
  // After the failed write, the folder holds only per.csv, so no partial or temporary file was
  // left next to it.
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir), {}),
            std::vector<std::filesystem::path>{dir / "per.csv"});
  std::filesystem::remove_all(dir);
}
