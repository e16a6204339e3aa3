#pragma once
// Helpers the benches share: silencing the diagnostic lines, opening a port raw, reading whole
// answers, microseconds, the median.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Diagnostic lines would flood the report; they still get formatted and written, to nowhere.
class QuietErrorStream {
 public:
  QuietErrorStream() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietErrorStream() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietErrorStream(const QuietErrorStream&) = delete;
  QuietErrorStream& operator=(const QuietErrorStream&) = delete;

 private:
  int saved_;
};

// The port opened read-write in raw mode, as any HCI tool would; throws when it cannot be opened.
inline int open_raw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

// Reads exactly `count` bytes from a port or socket; throws when it ends or fails first.
inline void read_exactly(int fd, uint8_t* into, size_t count) {
  for (size_t got = 0; got < count;) {
    const ssize_t n = read(fd, into + got, count - got);
    if (n <= 0) throw std::runtime_error("no answer");
    got += static_cast<size_t>(n);
  }
}

inline double micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The middle sample (the upper one of an even count); 0 when there is none.
inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + long(samples.size() / 2), samples.end());
  return samples[samples.size() / 2];
}

// The value of `--name N` on the command line, at least 1; `fallback` when it is not given.
inline int count_option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}

}  // namespace bench
