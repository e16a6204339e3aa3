// The line dashboard against a PostgreSQL filled by a `--chip-test --sim 8` run and a generated
// day of two other stations: its JSON, its answers to bad requests and to many browsers at once,
// and the page as headless Chromium shows it (figures, the Pareto's order, a quiet station).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>
#include <thread>

#include "records/records_support.h"
#include "support/loopback_socket.h"
#include "support/postgres_server.h"
#include "support/ser2net_server.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr const char* CHROMIUM = "/usr/bin/chromium";
// Each call to history takes every other i, even for the quiet station and odd for the other, so
// each gives 60 cycles and the two give HISTORY cycles in all; the row count checked after the bad
// requests is HISTORY plus the 8 live ones.
constexpr int HISTORY = 120;

// A day of two other stations: one device per cycle, every tenth out of its MCU limits, some
// GPIO and SRAM failures; line1-st2 went quiet hours ago.
std::string history(long long since_epoch_s, bool quiet_station) {
  std::vector<CycleSketch> cycles;
  for (int i = quiet_station ? 0 : 1; i < HISTORY; i += 2) {
    // The serials h1000 to h1119 never repeat across the two stations. The offset is in seconds:
    // the quiet station's last cycle is 118 × 500 = 59000 s (about 16.4 h) after the start, the
    // other's 119 × 500 + 12000 = 71500 s (about 19.9 h). The fifth value runs from 205 to 235,
    // under the 240 checked below.
    CycleSketch c{1 + i % 4, "h" + std::to_string(1000 + i), line::Outcome::PASS, i * 500 + (quiet_station ? 0 : 12000),
                  205.0 + (i * 7) % 31};
    // Only odd i meet i % 10 == 3 (3, 13, …, 113), so all 12 out-of-limit scores land on
    // line1-st3; this is the Pareto's mcu_score=12.
    if (i % 10 == 3) c.mcu_score = 250;
    // i = 7, 22, …, 112 gives 8 GPIO failures, and i = 21, 61, 101 gives 3 SRAM ones. No i is in
    // two sets, so 23 of the 120 fail and 97 pass.
    c.gpio_fails = i % 15 == 7;
    c.sram_fails = i % 40 == 21;
    if (c.mcu_score > 240 || c.gpio_fails || c.sram_fails) c.outcome = line::Outcome::FAIL;
    c.epoch_s = since_epoch_s;
    cycles.push_back(c);
  }
  return journal_of(cycles, quiet_station ? "line1-st2" : "line1-st3");
}

// One PostgreSQL and one spawned dashboard serve every test of the suite through these static
// members. Tests only read, except where they count rows.
class Dashboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(PostgresServer::missing(), "");
    server_ = new PostgresServer();
    ASSERT_EQ(server_->start(), "");
    server_->sql("CREATE DATABASE line1");
    scratch_ = new RecordsScratch();
    const std::string url = server_->url("line1");
    // The start lies 20 h back, so even the latest offset (about 19.9 h) stays in the past. The
    // quiet station's last cycle is then about 3.6 h old, the other's about 6 minutes.
    const auto day_ago = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - std::chrono::hours(20)).time_since_epoch()).count();
    scratch_->write("history.jsonl", history(day_ago, true) + history(day_ago, false));
    ASSERT_EQ(scratch_->sondel({"--records-sync", "--records", url, "history.jsonl"}).status, 0);
    // One of the eight simulated devices gets the GPIO fault, so the run is expected to exit 1.
    // This adds one GPIO failure (9 in the Pareto) and 7 first-pass devices.
    const RunResult live = scratch_->line_run({"--sim", "8", "--records", url}, "SONDEL_SIM_FAULTS=2:gpio");
    ASSERT_EQ(live.status, 1) << live.out << live.err;

    port_ = Ser2netServer::free_port();
    // With stale-after at 3600 s, line1-st2 (last cycle about 3.6 h ago) must show as stale, and
    // line1-st3 (about 6 minutes ago) must not.
    std::vector<std::string> words{SONDEL_BINARY, "--dashboard", "--records", url, "--listen",
                                   "127.0.0.1:" + std::to_string(port_), "--stale-after", "3600"};
    // The pointers point into words, which must outlive the spawn; the list ends with a null
    // pointer, as argv requires.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    clear_sondel_environment();
    // The child gets environ as clear_sondel_environment has left it.
    ASSERT_EQ(::posix_spawn(&pid_, SONDEL_BINARY, nullptr, nullptr, argv.data(), environ), 0);
    // This waits up to 200 × 50 ms = 10 s for the dashboard to answer. It does not fail here;
    // later requests fail instead.
    for (int i = 0; i < 200 && !client().Get("/api/stations"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  static void TearDownTestSuite() {
    // pid_ stays -1 unless posix_spawn succeeded.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    delete scratch_;
    delete server_;
  }
  static httplib::Client client() { return httplib::Client("127.0.0.1", port_); }
  // A missing response returns a null json. Parsing does not throw, so a body that is not JSON
  // yields a discarded value rather than aborting the test.
  static json get(const std::string& path, int status = 200) {
    auto response = client().Get(path.c_str());
    EXPECT_TRUE(response) << path;
    if (!response) return json();
    EXPECT_EQ(response->status, status) << path << ": " << response->body;
    return json::parse(response->body, nullptr, false);
  }

  static PostgresServer* server_;
  static RecordsScratch* scratch_;
  static int port_;
  static pid_t pid_;
};
PostgresServer* Dashboard::server_ = nullptr;
RecordsScratch* Dashboard::scratch_ = nullptr;
int Dashboard::port_ = 0;
pid_t Dashboard::pid_ = -1;

TEST_F(Dashboard, JsonFiguresOfTheLine) {
  // 97 of the 120 history devices and 7 of the 8 live ones passed their first cycle.
  const json yield = get("/api/yield");
  // 104 of 128 is 81.25 %, which shows to one decimal as 81.3.
  EXPECT_EQ(yield["first_pass"], json({{"tested", 128}, {"passed", 104}, {"percent", 81.3}}));
  // The three stations are the two generated ones and the live run's.
  EXPECT_EQ(yield["per_station"].size(), 3u);
  const json pareto = get("/api/pareto");
  // The names are ordered by failures, most first.
  EXPECT_EQ(pareto, json::parse(R"([{"name":"mcu_score","failures":12},{"name":"gpio","failures":9},{"name":"sram 0x55","failures":3}])"));
  const json cycles = get("/api/cycles?limit=50");
  ASSERT_EQ(cycles.size(), 50u);
  // The start times are ISO strings, so comparing them as text orders them in time; the newest
  // comes first.
  EXPECT_GE(cycles[0]["start"].get<std::string>(), cycles[49]["start"].get<std::string>());
  const json stations = get("/api/stations");
  ASSERT_EQ(stations.size(), 3u);
  for (const json& station : stations)
    EXPECT_EQ(station["stale"].get<bool>(), station["station"] == "line1-st2") << station.dump();

  const json mcu = get("/api/measurements/mcu_score?bins=10");
  EXPECT_EQ(mcu["low"], 200.0);
  EXPECT_EQ(mcu["high"], 240.0);
  EXPECT_EQ(mcu["histogram"]["counts"].size(), 10u);
  long long in_bins = 0;
  for (const json& count : mcu["histogram"]["counts"]) in_bins += count.get<long long>();
  // Every value must fall in one of the ten bins.
  EXPECT_EQ(in_bins, mcu["count"].get<long long>());
  // Filters narrow every figure: the quiet station alone.
  EXPECT_EQ(get("/api/yield?station=line1-st2")["first_pass"]["tested"], HISTORY / 2);
}

TEST_F(Dashboard, BadRequestsAreRefusedWithAMessage) {
  struct Case {
    const char* path;
    int status;
    const char* message;
  } cases[] = {
      {"/api/yield?colour=red", 400, "unknown parameter 'colour'"},
      {"/api/yield?since=yesterday", 400, "since is not a UTC time"},
      {"/api/cycles?limit=50;DROP%20TABLE%20cycles", 400, "limit must be a whole number"},
      {"/api/measurements/mcu_score?bins=0", 400, "bins must be a whole number"},
      {"/api/measurements/no_such_test", 404, "no measurement of that name"},
      {"/api/measurements/x'%20OR%20'1'='1", 404, "no measurement of that name"},
  };
  for (const Case& c : cases) {
    const json body = get(c.path, c.status);
    // Only part of the message is checked here; the later request test compares whole messages.
    EXPECT_NE(body.value("error", "").find(c.message), std::string::npos) << c.path << ": " << body.dump();
  }
  // The requests shaped like SQL must not have touched the table: it still holds all 128 cycles.
  EXPECT_EQ(std::stoi(server_->sql("SELECT count(*) FROM cycles", "line1").at(0).at(0)), HISTORY + 8);
}

TEST_F(Dashboard, ManyBrowsersAtOnce) {
  std::atomic<int> answered{0};
  std::vector<std::thread> browsers;
  // Each of the 12 threads has its own client. Starting at path b % 5, each asks for all five
  // paths, so every endpoint is hit at once; 12 × 5 = 60 answers are expected.
  for (int b = 0; b < 12; ++b)
    browsers.emplace_back([&answered, b] {
      httplib::Client one("127.0.0.1", port_);
      const char* paths[] = {"/api/yield", "/api/pareto", "/api/cycles", "/api/stations", "/api/measurements/mcu_score"};
      for (int i = 0; i < 5; ++i)
        if (auto response = one.Get(paths[(b + i) % 5]); response && response->status == 200) ++answered;
    });
  for (std::thread& browser : browsers) browser.join();
  EXPECT_EQ(answered.load(), 60);
}

// The same line, for what a dashboard must refuse and the headers it must send.
class RecordsTrustDashboardRequests : public Dashboard {
 protected:
  // The head of the answer to a raw request, and how long it took; an empty head after 10 s.
  static std::pair<std::string, double> raw(const std::string& request) {
    const int fd = connect_loopback(uint16_t(port_));
    const auto sent = std::chrono::steady_clock::now();
    (void)!::write(fd, request.data(), request.size());
    std::string head;
    pollfd readable{fd, POLLIN, 0};
    char buffer[4096];
    // Reading stops at the blank line that ends the head, at end of file or on an error, or when
    // 10 s pass with nothing to read.
    while (head.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 10000) > 0) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, size_t(got));
    }
    ::close(fd);
    return {head, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()};
  }
};

TEST_F(RecordsTrustDashboardRequests, BadBytesAndOverlargeFiguresAreRefused) {
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"/api/measurements/%FF%FE", "the path is not UTF-8 text"},
      {"/api/yield?station=%C3%28", "a parameter is not UTF-8 text without NUL bytes"},
      {"/api/cycles?station=vm%00x", "a parameter is not UTF-8 text without NUL bytes"},
      {"/api/cycles?limit=1001", "limit must be a whole number from 1 to 1000"},
      {"/api/measurements/mcu_score?bins=201", "bins must be a whole number from 1 to 200"},
      {"/api/measurements/mcu_score?bins=2000000", "bins must be a whole number from 1 to 200"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path, 400).value("error", ""), c.message) << c.path;
}

TEST_F(RecordsTrustDashboardRequests, OtherMethodsAreAnswered405AtOnce) {
  // OPTIONS is refused too; only GET and HEAD are allowed.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    // No Content-Length: a server that waits for a body waits for its read time-out.
    const auto [head, took] = raw(std::string(method) + " /api/yield HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // rfind at position 0 checks that the head starts with the status line.
    EXPECT_EQ(head.rfind("HTTP/1.1 405", 0), 0u) << method << ": " << head;
    EXPECT_TRUE(has(head, "Allow: GET, HEAD")) << method << ": " << head;
    EXPECT_LT(took, 2.0) << method;
  }
}

TEST_F(RecordsTrustDashboardRequests, ThePageAndItsAnswersCarrySecurityHeaders) {
  // These are the page, a JSON answer and the script file.
  for (const char* path : {"/", "/api/yield", "/chart.min.js"}) {
    auto response = client().Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(response->get_header_value("X-Frame-Options"), "DENY") << path;
    const std::string policy = response->get_header_value("Content-Security-Policy");
    EXPECT_TRUE(has(policy, "default-src 'none'")) << path << ": " << policy;
    // Scripts from this program and the page's own, named by its hash; no other inline script.
    std::smatch scripts;
    ASSERT_TRUE(std::regex_search(policy, scripts, std::regex("script-src ([^;]*)"))) << policy;
    // A SHA-256 digest in base64 is 43 characters and one '=' of padding, so exactly one hashed
    // inline script is allowed beside the program's own.
    EXPECT_TRUE(std::regex_match(scripts[1].str(), std::regex("'self' 'sha256-[A-Za-z0-9+/]{43}='"))) << policy;
  }
}

std::string chromium(const std::vector<std::string>& words, const std::string& out_file) {
  // The profile is made per process under the test temp dir and removed after each run, so runs
  // share no browser state.
  const std::string profile = testing::TempDir() + "dashboard_chromium_" + std::to_string(::getpid());
  // timeout stops a hung browser after 120 s. Its stdout goes to out_file, whose contents are
  // returned.
  std::string command = std::string("timeout 120 ") + CHROMIUM +
                        " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" + quote(profile);
  for (const std::string& word : words) command += " " + quote(word);
  command += " >" + quote(out_file) + " 2>/dev/null";
  std::system(command.c_str());
  std::system(("rm -rf " + quote(profile)).c_str());
  return slurp(out_file);
}

TEST_F(Dashboard, ChromiumShowsTheFiguresAndTheParetoInOrder) {
  ASSERT_EQ(::access(CHROMIUM, X_OK), 0) << "these tests need Debian's chromium (scripts/setup.sh installs it)";
  const std::string page = "http://127.0.0.1:" + std::to_string(port_) + "/";
  // The virtual time budget lets the page's scripts run about 8 s before the DOM is dumped.
  const std::string dom = chromium({"--virtual-time-budget=8000", "--dump-dom", page}, scratch_->at("dom.html"));
  // A data-refreshes count from 1 up shows the page drew its figures at least once.
  ASSERT_TRUE(std::regex_search(dom, std::regex(R"(data-refreshes="[1-9])"))) << "the page never drew its figures:\n" << dom.substr(0, 3000);
  EXPECT_TRUE(has(dom, R"(<div class="big" id="fpy">81.3 %</div>)")) << dom.substr(0, 3000);

  std::vector<std::string> pareto;
  const std::regex item(R"re(<li data-name="([^"]+)" data-failures="(\d+)">)re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), item); it != std::sregex_iterator(); ++it)
    pareto.push_back((*it)[1].str() + "=" + (*it)[2].str());
  EXPECT_EQ(pareto, (std::vector<std::string>{"mcu_score=12", "gpio=9", "sram 0x55=3"}));

  const std::regex row(R"re(<tr class="outcome-(PASS|FAIL|ERROR|ABORTED)">)re");
  // The page's table must show 50 cycle rows, whatever their outcome.
  EXPECT_EQ(std::distance(std::sregex_iterator(dom.begin(), dom.end(), row), std::sregex_iterator()), 50);
  EXPECT_TRUE(has(dom, R"(<tr data-station="line1-st2" class="stale">)")) << "the quiet station is not marked";
  EXPECT_FALSE(has(dom, R"(<tr data-station="line1-st3" class="stale">)"));
  const json mcu = get("/api/measurements/mcu_score?bins=20");
  char cpk[32];
  // The page's Cpk is compared with the API's, printed to three decimals.
  std::snprintf(cpk, sizeof cpk, "Cpk %.3f", mcu["cpk"].get<double>());
  EXPECT_TRUE(has(dom, cpk)) << cpk;

  // The README's picture of the page, in the build folder: the tracked one changes only when
  // scripts/screenshots.sh makes the pictures again.
  std::filesystem::create_directories(SONDEL_SCREENSHOT_DIR);
  const std::string shot = std::string(SONDEL_SCREENSHOT_DIR) + "/dashboard.png";
  // The DOM is not needed here; only the screenshot file is checked.
  chromium({"--virtual-time-budget=8000", "--window-size=1400,1250", "--screenshot=" + shot, page}, scratch_->at("shot.txt"));
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
