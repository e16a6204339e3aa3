#include "utility/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::array STOP_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_write_end{-1};
std::atomic<int> g_signals{0};
std::atomic<int> g_signals_to_end{2};  // the signal that ends the program the default way

// Only async-signal-safe calls: the signals before the one that ends the program are passed to
// the watcher through the pipe.
void on_signal(int number) {
  if (g_signals.fetch_add(1) + 1 >= g_signals_to_end.load()) {
    std::signal(number, SIG_DFL);
    raise(number);
    return;
  }
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  const int fd = g_write_end.load();
  if (fd >= 0) (void)!write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(Second second) {
  if (pipe2(pipe_, O_CLOEXEC) != 0) return;
  g_signals = 0;
  g_signals_to_end = second == Second::HURRY ? 3 : 2;
  g_write_end = pipe_[1];
  watcher_ = std::jthread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < STOP_SIGNALS.size(); ++i) sigaction(STOP_SIGNALS[i], &action, &before_[i]);
}

StopSignals::~StopSignals() {
  // What was there before comes back: the interactive shell's Ctrl-C handling outlives a sweep.
  for (size_t i = 0; i < STOP_SIGNALS.size(); ++i) sigaction(STOP_SIGNALS[i], &before_[i], nullptr);
  g_write_end = -1;
  if (pipe_[1] >= 0) close(pipe_[1]);  // the watcher reads end of file and returns
  if (watcher_.joinable()) watcher_.join();
  if (pipe_[0] >= 0) close(pipe_[0]);
}

void StopSignals::watch() {
  for (int count = 0;; ++count) {
    unsigned char byte = 0;
    ssize_t got;
    while ((got = read(pipe_[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) return;
    if (count > 0) {
      hurry_.request_stop();
      continue;
    }
    signal_.store(byte, std::memory_order_release);
    stop_.request_stop();
  }
}
