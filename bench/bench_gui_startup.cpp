// Start-up cost of the window: time from process start until the window is shown and the event
// loop is idle, and resident memory at that moment, for `--gui --sim` next to a bare Qt window
// with one tab, measured alternately in the same run. Figures are medians; the ratio is what counts.
// CPU time is shown beside them: the window lists the serial ports on a second thread while it
// builds, so it spends more CPU than wall time on a machine with a core to spare.
//
//   bench_gui_startup [--runs N]
//
// Each sample is a fresh process (this program re-run in a child mode). Without a display the
// offscreen platform is used; under `xvfb-run` the figures include a real X server.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "guitk/window/gui_constants.h"
#include "guitk/window/gui_main.h"
#include "guitk/window/startup_probe.h"

extern char** environ;

namespace {

constexpr const char* CHILD_BARE = "--child-bare";
constexpr const char* CHILD_SONDEL = "--child-sondel";
constexpr const char* IDLE_PREFIX = "sondel-gui-idle rss_kb=";
constexpr int DEFAULT_RUNS = 15;
constexpr int CHILD_TIMEOUT_MS = 30000;

int run_bare_window(int& argc, char** argv) {
  QApplication app(argc, argv);
  QTabWidget window;
  window.addTab(new QLabel("bare"), "Tab");
  window.resize(guitk::w, guitk::h);
  guitk::when_shown_and_idle(&window, [&window] {
    std::cout << IDLE_PREFIX << guitk::resident_kib() << std::endl;
    window.close();
  });
  window.show();
  return QApplication::exec();
}

int run_sondel_window(int& argc, char** argv) {
  setenv(guitk::ENV_IDLE_REPORT, "1", 1);
  GuiLaunch launch;
  launch.sim = true;
  return run_gui(argc, argv, launch);
}

struct Sample {
  double ms = 0;
  long rss_kib = 0;
  double cpu_ms = 0;  // user and system time of the whole child, exit included
};

// Runs this program in a child mode and waits for its idle line.
std::optional<Sample> sample(const char* self, const char* mode) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* args[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  std::optional<Sample> result;
  pollfd poll_fd{out[0], POLLIN, 0};
  while (!result && poll(&poll_fd, 1, CHILD_TIMEOUT_MS) > 0) {
    char buffer[512];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    const auto at = text.find(IDLE_PREFIX);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      result = Sample{std::chrono::duration<double, std::milli>(elapsed).count(),
                      std::atol(text.c_str() + at + std::strlen(IDLE_PREFIX))};
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto ms_of = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  if (result) result->cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Series {
  std::vector<double> ms, rss_mib, cpu_ms;
  void add(const Sample& s) {
    ms.push_back(s.ms);
    rss_mib.push_back(s.rss_kib / 1024.0);
    cpu_ms.push_back(s.cpu_ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], CHILD_BARE) == 0) return run_bare_window(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], CHILD_SONDEL) == 0) return run_sondel_window(argc, argv);
  int runs = DEFAULT_RUNS;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir work_dir;  // no settings file: both windows start from their defaults
  if (!work_dir.isValid() || chdir(work_dir.path().toLocal8Bit().constData()) != 0) return 1;
  const std::string self = std::string("/proc/") + std::to_string(getpid()) + "/exe";
  char resolved[4096] = {};
  if (readlink(self.c_str(), resolved, sizeof resolved - 1) <= 0) return 1;

  Series bare, sondel;
  for (int run = 0; run < runs; ++run) {
    const auto b = sample(resolved, CHILD_BARE);
    const auto s = sample(resolved, CHILD_SONDEL);
    if (!b || !s) {
      std::cerr << "a child did not report idle\n";
      return 1;
    }
    bare.add(*b);
    sondel.add(*s);
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::printf("platform: %s, %d runs each, medians\n", platform ? platform : "default", runs);
  std::printf("%-28s %14s %14s %14s\n", "", "start->idle ms", "RSS MiB", "CPU ms");
  std::printf("%-28s %14.1f %14.1f %14.1f\n", "bare Qt window, one tab", median(bare.ms), median(bare.rss_mib),
              median(bare.cpu_ms));
  std::printf("%-28s %14.1f %14.1f %14.1f\n", "sondel --gui --sim", median(sondel.ms), median(sondel.rss_mib),
              median(sondel.cpu_ms));
  std::printf("%-28s %14.2f %14.2f %14.2f\n", "ratio (target: at most 1.30)", median(sondel.ms) / median(bare.ms),
              median(sondel.rss_mib) / median(bare.rss_mib), median(sondel.cpu_ms) / median(bare.cpu_ms));
  return 0;
}
