// What a bench user meets first: options that contradict each other, and one-shot commands that
// did nothing.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include <thread>

#include "dashboard/dashboard_server.h"
#include "records/records_cli.h"
#include "support/run_sondel.h"

namespace {

// Each argument is followed by one blank, trailing blank included; the line serves only to label
// failure messages.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// The usage lines of --help: everything before its first blank line.
std::string help_usage() {
  // The +1 keeps the newline that ends the last usage line; with no blank line find returns npos,
  // npos + 1 wraps to 0, and the result is empty.
  const std::string help = run_sondel({"--help"}).out;
  return help.substr(0, help.find("\n\n") + 1);
}

TEST(BenchUser, ContradictingOptionsAreRefusedWithTheHelpsUsage) {
  // The message is what must follow "sondel: error: " on the error stream.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Cases include --sim and --port in either order, --sim with --slots, --sim N with --ex or
  // alone, shortened option names, an unknown option, --json with no --ex, and --sim 0.
  const std::vector<Case> cases{
      {{"--sim", "--port", "/dev/null", "--ex", "hci_version"}, "--sim serves virtual chips in place of --port"},
      {{"--port", "/dev/null", "--sim"}, "--sim serves virtual chips in place of --port"},
      {{"--sim", "--slots", "/dev/null", "--chip-test", "suite.xml"}, "--sim serves virtual chips in place of --slots"},
      {{"--sim", "2", "--port", "/dev/null", "--chip-test", "suite.xml"}, "--sim serves virtual chips in place of --port"},
      {{"--sim", "3", "--ex", "hci_version"}, "--sim N serves one virtual chip per slot"},
      {{"--sim", "3"}, "--sim N serves one virtual chip per slot"},
      {{"--sim", "--chip_test", "suite.xml"},
       "--chip_test is short for --chip_test_xml, which only the window reads: give --gui with it; a chip test "
       "without a window is --chip-test FILE"},
      {{"--sim", "--en", "--ex", "hci_version"}, "--en is short for --eng"},
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--json", "--sim"}, "--json reports the result of one command"},
      {{"--sim", "0"}, "--sim N: N is a number of slots from 1 to 16"},
  };
  const std::string usage = help_usage();
  // This guards against an empty usage: substr(0, 0) would equal "", and the prefix check below
  // would then pass for any error text.
  ASSERT_TRUE(has(usage, "[--sim [N]]")) << usage;
  for (const Case& c : cases) {
    const RunResult r = run_sondel(c.args);
    // Status 2 marks a usage error, the same status Entry.UsageErrorsExitWithTwo expects for
    // unknown options.
    EXPECT_EQ(r.status, 2) << joined(c.args) << r.err;
    EXPECT_EQ(r.out, "") << joined(c.args);
    // The error stream must begin with the exact usage lines of --help, compared over usage's
    // length.
    EXPECT_EQ(r.err.substr(0, usage.size()), usage) << joined(c.args) << r.err;
    EXPECT_TRUE(has(r.err, std::string("sondel: error: ") + c.message)) << joined(c.args) << r.err;
    // No [TX] line means the refusal came before any frame was sent.
    EXPECT_FALSE(has(r.err, "[TX]")) << joined(c.args) << "nothing reaches a chip";
  }
}

// Options that agree are still taken: a window option spelled out has no effect without the window.
TEST(BenchUser, OptionsThatAgreeStillRun) {
  // The third set spells out window options without --gui; they must be accepted and left without
  // effect.
  for (auto args : {std::vector<std::string>{"--sim", "--ex", "hci_version"},
                    std::vector<std::string>{"--sim", "1", "--ex", "hci_version"},
                    std::vector<std::string>{"--sim", "--eng", "--chip_test_xml", "suite.xml", "--ex", "hci_version"}}) {
    const RunResult r = run_sondel(args);
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    // The logged transmission shows the command reached the virtual chip.
    EXPECT_TRUE(has(r.err, "[TX] 01011000")) << joined(args) << r.err;
  }
}

// A calibration that ends without a result did nothing a script can use: not ok, and why.
TEST(BenchUser, JsonCalibrationWithoutItsAnswersIsNotOk) {
  struct Case {
    const char* input;  // the operator's deltas
    // ok is the expected value of the report's "ok" field; strict_status is the exit status under
    // --strict.
    bool ok;
    int strict_status;
  };
  // Empty input and a single delta stop before the search ends, while six deltas reach a result
  // (xtal_cap 7).
  for (const Case& c : {Case{"", false, 1}, Case{"-5\n", false, 1}, Case{"-5\n-3\n10\n2\n1\n1\n", true, 0}}) {
    // With --strict a failed command exits 1, so the status follows ok in every case.
    const RunResult r = run_sondel({"--sim", "--platform", "QV-A", "--json", "--strict", "--ex", "calfreq --ch 5"}, c.input);
    EXPECT_EQ(r.status, c.strict_status) << c.input << r.err;
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(report.value("ok").toBool(), c.ok) << r.out;
    if (c.ok) {
      EXPECT_EQ(report.value("xtal_cap").toInt(), 7) << r.out;
    } else {
      EXPECT_EQ(report.value("error").toString().toStdString(), "calibration stopped: no frequency delta entered")
          << r.out;
      // A stopped calibration leaves xtal_cap out of the report rather than reporting a zero.
      EXPECT_FALSE(report.contains("xtal_cap")) << r.out;
    }
  }
}

// The shell's trim removes a bit on a negative delta on every family; where the family's trim runs
// the other way it says so once before the search, and it always says how to write the result.
TEST(BenchUser, CrystalTrimWarnsWhereTheFamilysDirectionDiffers) {
  // The warning is matched as a substring of the error stream.
  const std::string warning = "a positive delta means too much capacitance, but this search removes a bit on a "
                              "negative delta and ends at the wrong value: the window's \"16MXtal Cal.\"";
  // An empty platform means no --platform option at all, so the default family is used.
  for (auto [platform, warns] : {std::pair{"QV-A", false}, std::pair{"QV-C", true}, std::pair{"QV-D", true},
                                 std::pair{"QV-E", true}, std::pair{"", false}}) {
    std::vector<std::string> args{"--sim"};
    // *platform tests only the first character, so "" adds nothing.
    if (*platform) args.insert(args.end(), {"--platform", platform});
    // The shell runs calfreq, then reads five deltas of -1, one per search step.
    const RunResult r = run_sondel(args, "calfreq --ch 5\n-1\n-1\n-1\n-1\n-1\n");
    const size_t warned = r.err.find(warning), first_step = r.err.find("loop=4 set xtal cap value: 0x10");
    // ASSERT stops the case here, so the ordering checks below never compare against npos.
    ASSERT_NE(first_step, std::string::npos) << platform << r.err;
    EXPECT_EQ(warned != std::string::npos, warns) << platform << r.err;
    if (warns) {
      EXPECT_LT(warned, first_step) << platform;
      // Searching again from one past the first match fails if the warning appears a second time.
      EXPECT_EQ(r.err.find(warning, warned + 1), std::string::npos) << platform << ": one line";
    }
    const size_t result = r.err.find("Calibration result: 0");
    ASSERT_NE(result, std::string::npos) << platform << r.err;
    // The substring starts at the result, so the advice must come after the result line.
    EXPECT_TRUE(has(r.err.substr(result), "\tset_xtal_cap 0 writes it\n")) << platform << r.err;
  }
}

// The result is reported, not written: the chip keeps the last value tried until set_xtal_cap.
TEST(BenchUser, CrystalTrimResultIsWrittenOnlyBySetXtalCap) {
  // Six deltas end the search at 19, then the capacitance register is read before and after
  // set_xtal_cap 19.
  const RunResult r = run_sondel({"--sim", "--platform", "QV-A"},
                                 "calfreq --ch 5\n5988\n-9980\n-1996\n1996\n37\n-1996\n"
                                 "reportcap\nset_xtal_cap 19\nreportcap\n");
  const size_t result = r.err.find("Calibration result: 19");
  ASSERT_NE(result, std::string::npos) << r.err;
  const std::string after = r.err.substr(result);
  // All three positions are in the text after the result; 0x00000013 is 19, the written value, and
  // 0x00000014 is what the register still holds before the write.
  const size_t advice = after.find("set_xtal_cap 19 writes it"), left = after.find("Capacitance register: 0x00000014"),
               written = after.find("Capacitance register: 0x00000013");
  EXPECT_NE(advice, std::string::npos) << r.err;
  EXPECT_LT(advice, left) << r.err;
  EXPECT_LT(left, written) << r.err;
  // This check is needed because a missing written would be npos, the largest size_t, and the
  // EXPECT_LT above would then pass.
  EXPECT_NE(written, std::string::npos) << r.err;
}

// What cannot be done ends with one line that says why, not with figures of nothing or an abort.
TEST(BenchUser, NothingToWorkOnIsOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    // shell_before is run by the same shell just before the program.
    const char* shell_before;
    const char* error;
  };
  const std::vector<Case> cases{
      {{"--yield", "/nonexistent/results.jsonl"}, "", "cannot read /nonexistent/results.jsonl"},
      {{"--gui", "--sim"}, "unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; ",
       "no display for the window (DISPLAY is not set)"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_sondel(c.args, "", c.shell_before);
    EXPECT_EQ(r.status, 1) << joined(c.args) << r.err;
    EXPECT_EQ(r.out, "") << joined(c.args);
    // Exactly one newline means the whole diagnostic is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined(c.args) << r.err;
    EXPECT_TRUE(has(r.err, "[Error]")) << r.err;
    EXPECT_TRUE(has(r.err, c.error)) << r.err;
  }
}

// A station without Chart.js shows why its charts are empty, in headless Chromium as in a browser.
TEST(BenchUser, DashboardPageSaysWhenItsChartLibraryIsMissing) {
  constexpr const char* CHROMIUM = "/usr/bin/chromium";
  // A missing browser makes the test fail, not skip.
  ASSERT_EQ(::access(CHROMIUM, X_OK), 0) << "this test needs Debian's chromium (scripts/setup.sh --tests installs it)";
  // The process id keeps concurrent runs from sharing files.
  const std::string dir = testing::TempDir() + "bench_user_dashboard_" + std::to_string(::getpid());
  const auto target = records::target_from(dir + ".sqlite");
  ASSERT_TRUE(target);
  dashboard::DashboardSettings settings{*target};
  // Port 0 lets the system pick a free port; the URL below reads the chosen one back from
  // server.port().
  settings.port = 0;
  // This path cannot exist, so the page is served without its chart library.
  settings.chart_js = dir + "-no-such/chart.min.js";
  dashboard::DashboardServer server(settings);
  ASSERT_EQ(server.bind(), "");
  // serve() runs on its own thread while std::system blocks this one until the browser exits.
  std::thread serving([&server] { server.serve(); });
  const std::string dom_file = dir + ".html";
  // timeout bounds a hung browser; the virtual time budget lets the page's scripts run before
  // --dump-dom writes the resulting DOM to dom_file.
  const std::string command = std::string("timeout 120 ") + CHROMIUM +
                              " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
                              " --user-data-dir=" + quote(dir + "-profile") + " --virtual-time-budget=3000 --dump-dom " +
                              quote("http://127.0.0.1:" + std::to_string(server.port()) + "/") + " >" +
                              quote(dom_file) + " 2>/dev/null";
  // The status is ignored: a browser that wrote nothing leaves an empty DOM, which fails the count
  // of three.
  std::system(command.c_str());
  // The server is stopped and its thread joined only after the browser is done with the page.
  server.stop();
  serving.join();
  std::system(("rm -rf " + quote(dir + "-profile") + " " + quote(dir + ".sqlite")).c_str());
  const std::string dom = slurp(dom_file);
  std::remove(dom_file.c_str());
  const std::string note = "<p class=\"chart-missing\">chart library missing</p>";
  size_t notes = 0;
  // Each search starts one character past the last match, so every occurrence is counted.
  for (size_t at = dom.find(note); at != std::string::npos; at = dom.find(note, at + 1)) ++notes;
  EXPECT_EQ(notes, 3u) << dom.substr(0, 3000);  // the hourly yield, the Pareto and the histogram
  // No canvas in the DOM means no chart was drawn.
  EXPECT_FALSE(has(dom, "<canvas ")) << dom.substr(0, 3000);
}

}  // namespace
