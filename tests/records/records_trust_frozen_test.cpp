// A server that stops answering never holds the program: the real PostgreSQL frozen by SIGSTOP
// with a connection open, and a listener that accepts and never says a word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "records/pending_sender.h"
#include "records/record_store.h"
#include "records_support.h"
#include "support/loopback_socket.h"
#include "support/postgres_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_between(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

class RecordsTrustFrozenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PostgresServer::missing(), "");
    ASSERT_EQ(server.start(), "");
    server.sql("CREATE DATABASE line1");
    records::RecordStore tables(target());
  }
  void TearDown() override {
    if (watchdog.joinable()) watchdog.join();
  }
  records::RecordsTarget target() const { return {records::Engine::POSTGRESQL, server.url("line1")}; }
  long long cycles() const { return std::stoll(server.sql("SELECT count(*) FROM cycles", "line1").at(0).at(0)); }
  void append(int i) const {
    line::RecordFile(scratch.at("results.jsonl")).append(record_of({1, "5d" + std::to_string(i), line::Outcome::PASS, i}));
  }
  // Resumes the server after `after` at the latest, so a program held by it shows as a slow test,
  // not as a test that never ends.
  void thaw_after(std::chrono::seconds after) {
    watchdog = std::thread([this, after] {
      for (auto until = Clock::now() + after; Clock::now() < until && !done;) std::this_thread::sleep_for(50ms);
      server.thaw();
    });
  }

  // Freezes the server once the record left by an earlier run is stored: the run's sender then
  // holds an open connection to a frozen server.
  std::thread freeze_once_connected() {
    return std::thread([this] {
      for (int i = 0; i < 600 && cycles() < 1; ++i) std::this_thread::sleep_for(20ms);
      server.freeze();
      froze = true;
    });
  }
  // A measurement that takes a while keeps the cycle going until the server is frozen.
  std::string slow_measurement(int seconds) const {
    return "SONDEL_MEASURE=" + quote(scratch.script("slow_measure", "sleep " + std::to_string(seconds) + "; echo '1.5 mA'"));
  }

  PostgresServer server;
  RecordsScratch scratch;
  std::atomic<bool> froze{false};
  std::atomic<bool> done{false};
  std::thread watchdog;
};

TEST_F(RecordsTrustFrozenServer, ASenderWaitingOnAFrozenServerStopsAtOnceAndLeavesTheRecordWaiting) {
  const records::SenderTimings quick{10ms, 50ms, 10ms};
  records::PendingSender sender(scratch.at("results.jsonl"), target(), quick);
  sender.start();
  append(0);
  ASSERT_EQ(sender.settle(30s), 0u);  // the connection is open

  server.freeze();
  thaw_after(40s);
  append(1);
  sender.notify();
  std::this_thread::sleep_for(300ms);  // the sender is waiting for the frozen server
  const auto asked = Clock::now();
  sender.stop();  // what the window does when it closes, and a headless run on SIGTERM
  const double took = seconds_between(asked, Clock::now());
  done = true;
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(sender.waiting(), 1u);
}

TEST_F(RecordsTrustFrozenServer, AHeadlessRunExitsSoonAfterItsSummaryAndTheNextRunSendsWhatWaits) {
  append(0);  // left by an earlier run: the sender connects for it as the run starts
  Clock::time_point record_written{};
  thaw_after(60s);
  std::thread freezer = freeze_once_connected();
  std::thread watcher([&] {  // the run's own record is written just before its summary
    while (!done && scratch.lines("results.jsonl").size() < 2) std::this_thread::sleep_for(20ms);
    record_written = Clock::now();
  });
  const RunResult run = scratch.line_run({"--sim", "1", "--records", server.url("line1")}, slow_measurement(3));
  const auto ended = Clock::now();
  done = true;
  freezer.join();
  watcher.join();
  ASSERT_TRUE(froze);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "records: 1 waiting for the database")) << run.out;
  EXPECT_LT(seconds_between(record_written, ended), 12.0) << run.err;  // about 6 s: one statement's time-out

  server.thaw();
  const RunResult next = scratch.line_run({"--sim", "1", "--records", server.url("line1")});
  EXPECT_FALSE(has(next.out, "waiting")) << next.out << next.err;
  EXPECT_EQ(cycles(), 3);
}

TEST_F(RecordsTrustFrozenServer, SigtermEndsAHeadlessRunHeldByAFrozenServer) {
  append(0);
  thaw_after(60s);
  std::thread freezer = freeze_once_connected();
  // SIGTERM 6 s in, while the device is being measured: the aborted cycle's record then waits.
  const auto started = Clock::now();
  const RunResult run = scratch.line_run({"--sim", "1", "--records", server.url("line1")},
                                         slow_measurement(30) + " timeout --preserve-status -s TERM 6");
  const double took = seconds_between(started, Clock::now());
  done = true;
  freezer.join();
  ASSERT_TRUE(froze);
  EXPECT_EQ(run.status, 143) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "records: 1 waiting for the database")) << run.out;
  EXPECT_LT(took, 20.0) << run.err;  // about 6 s after the signal
}

TEST(RecordsTrustSilentServer, AServerThatAcceptsAndNeverAnswersIsGivenUp) {
  const LoopbackSocket silent = bind_loopback(16);  // the kernel accepts; nobody ever speaks
  ASSERT_GE(silent.fd, 0);
  const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(silent.port) + "/line1";
  const auto started = Clock::now();
  const RunResult figures = run_sondel({"--yield", "--records", url}, "", "timeout 60 ");
  const double took = seconds_between(started, Clock::now());
  ::close(silent.fd);
  EXPECT_EQ(figures.status, 1) << figures.err;
  EXPECT_TRUE(has(figures.err, "cannot connect to the records database: the server does not answer")) << figures.err;
  EXPECT_LT(took, 25.0);  // the 10 s connect time-out
}

}  // namespace
