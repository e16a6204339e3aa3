// A one-shot command with --json: one JSON object on standard output with the command's typed
// values, `ok` and the error's text; without --json standard output is what it always was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run_sondel.h"

// Failures show the value as JSON, not its bytes.
void PrintTo(const QJsonValue& value, std::ostream* out) {
  *out << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// The arguments with --json before the --ex COMMAND that ends them.
std::vector<std::string> with_json(std::vector<std::string> args) {
  args.insert(args.end() - 2, "--json");
  return args;
}

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// Standard output as the one object a script reads: a single line that parses whole.
QJsonObject report_of(const RunResult& run) {
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out;
  EXPECT_TRUE(document.isObject()) << run.out;
  return document.object();
}

// The error stream without what changes from run to run: the times and the virtual chip's path.
std::string masked(const std::string& err) {
  static const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)");
  static const std::regex port("/tmp/sondel-chip-[0-9]+-[0-9]+");
  return std::regex_replace(std::regex_replace(err, time, "TIME"), port, "PORT");
}

TEST(JsonOneShot, EachCommandGivesOneObjectWithItsTypedValues) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, QJsonValue> fields;                        // literal values
    std::map<std::string, std::pair<long long, long long>> within;  // the virtual chip's noisy readings
  };
  // The virtual chip as it starts: crystal trim 0x10, three steps below its best 0x13 at 0.82 ppm
  // a step, so the carrier sits 6002 Hz above 2440 MHz (register noise 300 Hz, 244 Hz steps); an
  // idle receiver hears -78 dBm (spread 1.5 dB); the 32 kHz register holds its reset value 0x1610;
  // the MCU score is 3.42 per MHz at 16 MHz, times 32 / (32 + 2) iterations.
  const std::vector<Case> cases{
      {{"--sim", "--ex", "hci_version"}, {{"hci_version", 11}, {"lmp_subversion", 0x0106}}, {}},
      {{"--sim", "--ex", "state"}, {{"state", "idle"}}, {}},
      {{"--sim", "--ex", "gpio_self_test 2 3"}, {{"passed", true}}, {}},
      {{"--sim", "--ex", "get_ate_tag"}, {{"ate_tag", "0102030a0b0c"}}, {}},
      {{"--sim", "--ex", "platform QV-D"}, {{"platform", "TIBRO_1X"}}, {}},
      // A new process has no test to stop, and says so.
      {{"--sim", "--platform", "QV-D", "--ex", "stoptx"}, {{"stopped", false}}, {}},
      {{"--sim", "--platform", "QV-D", "--ex", "reportcap"}, {{"capacitance_register", 16}}, {}},
      {{"--sim", "--platform", "QV-D", "--ex", "read_32k_xtal_cap"}, {{"xtal_32k_register", 0x1610}}, {}},
      {{"--sim", "--platform", "QV-D", "--ex", "reportfreq"}, {}, {{"frequency_offset_hz", {4500, 7500}}}},
      {{"--sim", "--platform", "QV-D", "--ex", "reportrssi"}, {}, {{"rssi", {170, 186}}, {"rssi_dbm", {-86, -70}}}},
      {{"--sim", "--platform", "QV-D", "--ex", "get_tx_nop_tibro"}, {{"tx_packets", 0}}, {}},
      {{"--sim", "--ex", "get_mcu_score 16 32"}, {{"mcu_score", 52}}, {}},
  };
  for (const Case& c : cases) {
    const RunResult run = run_sondel(with_json(c.args));
    EXPECT_EQ(run.status, 0) << joined(c.args) << run.err;
    const QJsonObject report = report_of(run);
    EXPECT_EQ(report["command"], QJsonValue(QString::fromStdString(c.args.back()))) << run.out;
    EXPECT_EQ(report["ok"], QJsonValue(true)) << run.out;
    EXPECT_FALSE(report.contains("error")) << run.out;
    for (const auto& [name, value] : c.fields)
      EXPECT_EQ(report[QString::fromStdString(name)], value) << name << " in " << run.out;
    for (const auto& [name, range] : c.within) {
      const QJsonValue value = report[QString::fromStdString(name)];
      ASSERT_TRUE(value.isDouble()) << name << " in " << run.out;
      EXPECT_GE(value.toInteger(), range.first) << name << " in " << run.out;
      EXPECT_LE(value.toInteger(), range.second) << name << " in " << run.out;
    }
    if (report.contains("rssi")) {
      EXPECT_EQ(report["rssi_dbm"].toInteger(), report["rssi"].toInteger() - 256);
    }
  }
}

TEST(JsonOneShot, ASweepGivesItsRowsAsTheyWereShown) {
  // Either chip receiving: the golden unit's plain lines stay off standard output too.
  for (const std::string direction : {"", " --dut-tx"}) {
    const std::string command = "sweep --chans 0-2 --dwell 20 --limit 100" + direction;
    const RunResult run = run_sondel({"--sim", "--platform", "QV-D", "--json", "--ex", command});
    EXPECT_EQ(run.status, 0) << run.err;
    const QJsonObject report = report_of(run);
    EXPECT_EQ(report["ok"], QJsonValue(true)) << run.out;
    const QJsonArray rows = report["rows"].toArray();
    ASSERT_EQ(rows.size(), 3) << run.out;
    for (int i = 0; i < rows.size(); ++i) {
      const QJsonObject row = rows[i].toObject();
      EXPECT_EQ(row["channel"], QJsonValue(i));
      EXPECT_EQ(row["freq_mhz"], QJsonValue(2402 + 2 * i));
      EXPECT_EQ(row["limit_pct"], QJsonValue(100));
      EXPECT_EQ(row["outcome"], QJsonValue("PASS"));
      for (const char* number : {"sent", "received", "per_pct"}) EXPECT_TRUE(row[number].isDouble()) << number;
      // The row a person read on the error stream, where the plain output goes with --json.
      char per[32];
      std::snprintf(per, sizeof per, "%.2f", row["per_pct"].toDouble());
      const std::string shown = "ch " + std::to_string(i) + "  " + std::to_string(2402 + 2 * i) + " MHz  sent " +
                                std::to_string(row["sent"].toInteger()) + "  received " +
                                std::to_string(row["received"].toInteger()) + "  PER " + per + " %  PASS\n";
      EXPECT_TRUE(has(run.err, shown)) << shown << run.err;
    }
  }
}

TEST(JsonOneShot, ASweepStoppedByASignalStillGivesItsObjectWithTheRowsDone) {
  const std::string base = testing::TempDir() + "json_sweep_signal_" + std::to_string(::getpid());
  const std::string out = base + ".out", err = base + ".err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int to_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int to_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0), ::dup2(to_out, 1), ::dup2(to_err, 2);
    clear_sondel_environment();
    ::execl(SONDEL_BINARY, SONDEL_BINARY, "--sim", "--platform", "VALLEN", "--json", "--ex", "sweep --dwell 300",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!has(slurp(err), "ch 0  ") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);

  RunResult run;
  run.out = slurp(out);
  const QJsonObject report = report_of(run);
  EXPECT_EQ(report["ok"], QJsonValue(false)) << run.out;
  // The sweep's summary, or a wait the stop ended when it came mid-exchange.
  EXPECT_TRUE(has(report["error"].toString().toStdString(), "stopped")) << run.out;
  const QJsonArray rows = report["rows"].toArray();
  ASSERT_GE(rows.size(), 1) << run.out;
  EXPECT_LT(rows.size(), 40) << run.out;
  EXPECT_EQ(rows[0].toObject()["channel"], QJsonValue(0));
  std::remove(out.c_str());
  std::remove(err.c_str());
}

TEST(JsonOneShot, AFailureGivesOkFalseAndTheErrorTextWithTheSameExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;  // a part of the error text
  };
  const std::vector<Case> cases{
      {{"--sim", "--platform", "VALLEN", "--ex", "txtest --chan 77"}, 0, "txtest: error: argument --chan"},
      {{"--sim", "--platform", "VALLEN", "--strict", "--ex", "txtest --chan 50"}, 1, "refused by the chip"},
      {{"--sim", "--ex", "txtest --chan 5"}, 0, "unknown platform"},
      {{"--sim", "--ex", "reportrssi"}, 0, "register"},
      {{"--sim", "--ex", "bogus 1"}, 0, "Unknown syntax: bogus 1"},
      {{"--sim", "--ex", "gpio_self_test 4 5"}, 0, "GPIO self test: fail"},
      {{"--sim", "--ex", "set_xtal_cap"}, 0, "usage: set_xtal_cap VALUE"},
      {{"--port", "/nonexistent/tty", "--ex", "hci_version"}, 1, "Cannot open /nonexistent/tty: No such file or directory"},
      {{"--sim", "--platform", "QV-Z", "--ex", "state"}, 2, "unknown platform 'QV-Z'"},
      {{"--ex", "state"}, 255, "missing port"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = with_json(c.args);
    const RunResult run = run_sondel(args);
    EXPECT_EQ(run.status, c.status) << joined(args) << run.err;
    const QJsonObject report = report_of(run);
    EXPECT_EQ(report["command"], QJsonValue(QString::fromStdString(c.args.back())));
    EXPECT_EQ(report["ok"], QJsonValue(false)) << run.out;
    EXPECT_TRUE(has(report["error"].toString().toStdString(), c.error)) << joined(args) << run.out;
  }
}


TEST(JsonOneShot, WithoutJsonStandardOutputIsWhatItWasAndWithJsonThatTextGoesToTheErrorStream) {
  const std::string help = run_sondel({"--help"}).out;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--sim", "--ex", "hci_version"}, ""},
      {{"--sim", "--ex", "help stoptx"}, "Stop TX test\n"},
      {{"--sim", "--ex", "bogus"}, "*** Unknown syntax: bogus\n"},
      {{"--ex", "state"}, help},
  };
  for (const auto& [args, out] : cases) {
    const RunResult plain = run_sondel(args);
    EXPECT_EQ(plain.out, out) << joined(args);
    const RunResult json = run_sondel(with_json(args));
    EXPECT_EQ(json.status, plain.status) << joined(args);
    report_of(json);
    // The diagnostics as they were, with the plain output among them.
    std::string err = json.err;
    const size_t moved = err.find(out);
    ASSERT_NE(moved, std::string::npos) << joined(args) << err;
    err.erase(moved, out.size());
    EXPECT_EQ(masked(err), masked(plain.err)) << joined(args);
  }
  // The sweep's rows and closing line, and nothing else.
  const RunResult sweep = run_sondel({"--sim", "--platform", "QV-D", "--ex", "sweep --chans 0-1 --dwell 20"});
  EXPECT_TRUE(std::regex_match(sweep.out, std::regex("(Stopping RX\nch [01]  240[24] MHz  sent [0-9]+  received [0-9]+  "
                                                     "PER [0-9.]+ %  (PASS|FAIL)\n){2}sweep: [^\n]*\n")))
      << sweep.out;
}

TEST(JsonOneShot, JsonWithoutExIsAUsageError) {
  for (auto args : {std::vector<std::string>{"--sim", "--json"}, std::vector<std::string>{"--gui", "--json"}}) {
    const RunResult run = run_sondel(args);
    EXPECT_EQ(run.status, 2) << joined(args);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(has(run.err, "usage: sondel")) << run.err;
    EXPECT_TRUE(has(run.err, "sondel: error: --json reports the result of one command: give it with --ex COMMAND"))
        << run.err;
  }
}

}  // namespace
