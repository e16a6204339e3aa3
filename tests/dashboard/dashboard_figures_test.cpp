// The dashboard's figures over HTTP from a small line on two boards with retested devices, on
// PostgreSQL (a server in another time zone) and on SQLite: the first-pass yield of a window and
// per hour, each device counted by its first cycle ever, and every filter.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "dashboard/dashboard_server.h"
#include "records/records_support.h"
#include "support/postgres_server.h"

namespace {

using nlohmann::json;

// From 2026-12-16T23:00Z: r1 failed before midnight and passed its retest after; n2 failed at
// 00:30 and passed at 01:05; n1 and n3 passed at once. Boards evk and dk.
std::string small_line() {
  auto cycle = [](int slot, const char* serial, line::Outcome outcome, int minutes, const char* board) {
    CycleSketch sketch{slot, serial, outcome, minutes * 60};
    sketch.board = board;
    sketch.gpio_fails = outcome == line::Outcome::FAIL;
    return sketch;
  };
  return journal_of({cycle(1, "r1", line::Outcome::FAIL, 10, "evk"), cycle(1, "r1", line::Outcome::PASS, 70, "evk"),
                     cycle(2, "n1", line::Outcome::PASS, 80, "evk"), cycle(3, "n2", line::Outcome::FAIL, 90, "dk"),
                     cycle(3, "n2", line::Outcome::PASS, 125, "dk"), cycle(4, "n3", line::Outcome::PASS, 135, "dk")});
}

class ServedDashboard {
 public:
  explicit ServedDashboard(const records::RecordsTarget& target) {
    dashboard::DashboardSettings settings{target};
    settings.port = 0;
    settings.workers = 2;
    server_ = std::make_unique<dashboard::DashboardServer>(settings);
    bound_ = server_->bind();
    if (bound_.empty()) thread_ = std::thread([this] { server_->serve(); });
  }
  ~ServedDashboard() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  const std::string& bound() const { return bound_; }
  json get(const std::string& path) const {
    httplib::Client client("127.0.0.1", server_->port());
    const auto response = client.Get(path.c_str());
    if (!response || response->status != 200) return json{{"failed", path}};
    return json::parse(response->body, nullptr, false);
  }

 private:
  std::unique_ptr<dashboard::DashboardServer> server_;
  std::string bound_;
  std::thread thread_;
};

json pass(int tested, int passed) {
  return {{"tested", tested}, {"passed", passed}, {"percent", tested ? std::round(1000.0 * passed / tested) / 10 : 0.0}};
}

void expect_line_figures(const ServedDashboard& served, const std::string& engine) {
  struct Case {
    const char* query;
    json first_pass;
  } cases[] = {
      {"", pass(4, 2)},
      {"since=2026-12-17T00:00", pass(3, 2)},  // r1 was first tested before the window
      {"since=2026-12-17T00:00&board=dk", pass(2, 1)},
      {"since=2026-12-17T00:00&until=2026-12-17T01:15", pass(2, 1)},  // n3 started at the end: left out
      {"station=no-such-station", pass(0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(served.get(std::string("/api/yield?") + c.query)["first_pass"], c.first_pass) << engine << " " << c.query;

  const json hourly = served.get("/api/yield?since=2026-12-17T00:00")["hourly"];
  EXPECT_EQ(hourly, json::parse(R"([{"hour":"2026-12-17T00:00","first_pass":)" + pass(2, 1).dump() +
                                R"(},{"hour":"2026-12-17T01:00","first_pass":)" + pass(1, 1).dump() + "}]"))
      << engine;
  const json cycles = served.get("/api/cycles?board=dk");
  ASSERT_EQ(cycles.size(), 3u) << engine << cycles.dump();
  EXPECT_EQ(cycles[0]["start"], "2026-12-17T01:15:00.000Z") << engine;  // in UTC whatever the server's zone
  EXPECT_EQ(served.get("/api/pareto?board=evk"), json::parse(R"([{"name":"gpio","failures":1}])")) << engine;
}

TEST(RecordsTrustFigures, ASmallLineOnTwoBoardsOnBothEngines) {
  ASSERT_EQ(PostgresServer::missing(), "");
  PostgresServer server;
  ASSERT_EQ(server.start(), "");
  server.sql("CREATE DATABASE line1");
  server.sql("ALTER DATABASE line1 SET timezone TO 'Asia/Kolkata'");  // UTC+05:30
  RecordsScratch scratch;
  scratch.write("results.jsonl", small_line());
  const records::RecordsTarget targets[] = {{records::Engine::POSTGRESQL, server.url("line1")},
                                            {records::Engine::SQLITE, scratch.at("line.sqlite")}};
  for (const records::RecordsTarget& target : targets) {
    const RunResult sync = scratch.sondel({"--records-sync", "--records", target.location, "results.jsonl"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    const ServedDashboard served(target);
    ASSERT_EQ(served.bound(), "");
    expect_line_figures(served, target.location);
  }
}

}  // namespace
