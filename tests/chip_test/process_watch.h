#pragma once
// Watching a process that a test started through the program: its pid from a file, and its end.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// Ended: reaped, or a zombie that an orphan's new parent has not reaped yet.
inline bool ended(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto state = line.rfind(") ");
  return state == std::string::npos || line.compare(state + 2, 1, "Z") == 0;
}

// Until the process has ended; false after 10 s.
inline bool gone(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline pid_t read_pid(const std::string& path) {  // 0 when none came within 10 s
  for (int i = 0; i < 2000; ++i) {
    pid_t pid = 0;
    if (std::ifstream(path) >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

