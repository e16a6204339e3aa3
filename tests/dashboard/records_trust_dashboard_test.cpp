// The dashboard against a server that asks for passwords, served by a role that may only read:
// what a 503 says (the server's words go to the log), a server frozen by SIGSTOP (503 within
// seconds, the page at once), a server restarted (its lost connections forgotten), and cycles
// that started at the same instant.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "records/records_support.h"
#include "support/postgres_server.h"
#include "support/ser2net_server.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* NOT_ANSWERING = "the records database is not answering";

double seconds_since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The environment without SONDEL_ and PG settings of the shell that runs the tests, and these.
std::vector<std::string> clean_environment(const std::vector<std::string>& more) {
  std::vector<std::string> words;
  for (char** entry = environ; *entry; ++entry) {
    const std::string word = *entry;
    if (word.rfind("SONDEL_", 0) != 0 && word.rfind("PG", 0) != 0) words.push_back(word);
  }
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> all;
  for (std::string& word : words) all.push_back(word.data());
  all.push_back(nullptr);
  return all;
}

class RecordsTrustDashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PostgresServer::missing(), "");
    ASSERT_EQ(server.start(), "");
    server.sql("CREATE ROLE line_station LOGIN PASSWORD 'st-Pw'; CREATE ROLE line_viewer LOGIN PASSWORD 'vw-Pw'");
    server.sql("CREATE DATABASE line1 OWNER line_station");
    // Twenty stations whose cycles started at one instant, stored in no particular order, then a
    // later cycle.
    const auto recent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()) - 1h;
    std::string history;
    for (int station : {7, 2, 15, 0, 11, 19, 4, 9, 13, 1, 17, 6, 10, 3, 18, 12, 5, 16, 8, 14}) {
      CycleSketch cycle{1, "t" + std::to_string(station), line::Outcome::PASS, 0};
      cycle.epoch_s = recent.count();
      history += journal_of({cycle}, (station < 10 ? "st0" : "st") + std::to_string(station));
    }
    CycleSketch later{1, "later", line::Outcome::FAIL, 60, 250};
    later.epoch_s = recent.count();
    scratch.write("history.jsonl", history + journal_of({later}));
    const RunResult sync = scratch.sondel({"--records-sync", "--records", server.url("line1", "line_station"), "history.jsonl"},
                                          "PGPASSWORD=st-Pw");
    ASSERT_EQ(sync.status, 0) << sync.err;
    server.sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO line_viewer", "line1");
    start_dashboard();
  }
  void TearDown() override {
    server.thaw();
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void start_dashboard() {
    port = Ser2netServer::free_port();
    std::vector<std::string> words{SONDEL_BINARY, "--dashboard", "--records", server.url("line1", "line_viewer"), "--listen",
                                   "127.0.0.1:" + std::to_string(port)};
    std::vector<std::string> environment = clean_environment({"PGPASSWORD=vw-Pw"});
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, scratch.at("dashboard.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, scratch.at("dashboard.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::posix_spawn(&pid, SONDEL_BINARY, &files, nullptr, pointers(words).data(), pointers(environment).data()), 0);
    posix_spawn_file_actions_destroy(&files);
    for (int i = 0; i < 200 && !client().Get("/"); ++i) std::this_thread::sleep_for(50ms);
  }
  httplib::Client client() const {
    httplib::Client one("127.0.0.1", port);
    one.set_read_timeout(60s);
    return one;
  }
  // The status and the answer's "error", when it has one.
  std::pair<int, std::string> get(const std::string& path) const {
    auto response = client().Get(path.c_str());
    if (!response) return {0, "no answer"};
    const json body = json::parse(response->body, nullptr, false);
    return {response->status, body.is_object() ? body.value("error", "") : ""};
  }
  // After the database came back: a worker whose connection was lost or given up answers 503
  // at most once (there are 8), then connects again.
  void expect_workers_connect_again() const {
    std::vector<int> statuses;
    for (int i = 0; i < 20; ++i) statuses.push_back(get("/api/yield").first);
    EXPECT_LE(std::count(statuses.begin(), statuses.end(), 503), 8) << testing::PrintToString(statuses);
    EXPECT_EQ(statuses.back(), 200) << testing::PrintToString(statuses);
  }

  PostgresServer server{PostgresServer::Logins::PASSWORD};
  RecordsScratch scratch;
  int port = 0;
  pid_t pid = -1;
};

TEST_F(RecordsTrustDashboard, AReadOnlyRoleServesItAndA503KeepsTheServersWordsInTheLog) {
  EXPECT_EQ(get("/api/yield").first, 200);
  const std::string first_line = scratch.lines("dashboard.out").at(0);
  EXPECT_TRUE(has(first_line, "(records: postgresql://line_viewer@127.0.0.1:" + std::to_string(server.port()) + "/line1)")) << first_line;

  server.sql("REVOKE SELECT ON measurements FROM line_viewer", "line1");
  const auto [status, error] = get("/api/pareto");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(error, "the records database cannot answer; the dashboard's log says why");
  EXPECT_TRUE(has(scratch.read("dashboard.err"), "permission denied for table measurements")) << scratch.read("dashboard.err");
}

TEST_F(RecordsTrustDashboard, AFrozenServerIsAnswered503WithinSecondsAndThePageAtOnce) {
  ASSERT_EQ(get("/api/yield").first, 200);  // a worker holds an open connection
  server.freeze();
  std::vector<std::thread> browsers;
  std::vector<std::pair<int, std::string>> answers(8);
  std::vector<double> took(answers.size());
  const auto frozen = Clock::now();
  for (size_t i = 0; i < answers.size(); ++i)
    browsers.emplace_back([&, i] {
      answers[i] = get(i % 2 ? "/api/yield" : "/api/cycles");
      took[i] = seconds_since(frozen);
    });
  std::this_thread::sleep_for(500ms);
  const auto asked = Clock::now();
  auto page = client().Get("/");
  const double page_took = seconds_since(asked);
  for (std::thread& browser : browsers) browser.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(page_took, 2.0);
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], std::make_pair(503, std::string(NOT_ANSWERING)));
    EXPECT_LT(took[i], 8.0);  // about 5 s
  }

  server.thaw();
  expect_workers_connect_again();
}

TEST_F(RecordsTrustDashboard, ALostConnectionIsForgottenAfterTheServerRestarts) {
  for (int i = 0; i < 16; ++i) get("/api/yield");  // connections on several workers
  server.stop();
  ASSERT_EQ(server.start(), "");
  expect_workers_connect_again();
}

TEST_F(RecordsTrustDashboard, CyclesThatStartedTogetherComeInAFixedOrder) {
  auto response = client().Get("/api/cycles");
  ASSERT_TRUE(response);
  std::vector<std::string> serials;
  for (const json& cycle : json::parse(response->body)) serials.push_back(cycle["serial"].get<std::string>());
  // The latest first, then those that started together by their id (station first), last first.
  std::vector<std::string> expected{"later"};
  for (int station = 19; station >= 0; --station) expected.push_back("t" + std::to_string(station));
  EXPECT_EQ(serials, expected);
}

TEST(RecordsTrustDashboardCli, AListenAddressWithoutHostOrPortIsRefused) {
  RecordsScratch scratch;
  for (const char* listen : {":8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "[::1]"}) {
    const RunResult run = scratch.sondel({"--dashboard", "--records", "none.sqlite", "--listen", listen});
    EXPECT_EQ(run.status, 2) << listen << run.err;
    EXPECT_TRUE(has(run.err, "is not HOST:PORT")) << listen << run.err;
  }
}

}  // namespace
