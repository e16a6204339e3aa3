#pragma once
// Levelled diagnostic lines on the error stream: coloured tag, local time, tab, message.
#include <functional>
#include <string>

enum class DbgLevel : int {
  DISABLE = 0,
  ERROR = 1,
  WARN = 3,
  INFO = 5,
  TIMER = 7,
  TXT = 8,
  RXT = 9,
  TRACE = 10,
  LOUD = 14,
  ALL = 16,
};

inline constexpr bool DEBUG_MODE = true;
inline constexpr int DEBUG_LEVEL = static_cast<int>(DbgLevel::ALL);

void dbg_print(int level, const std::string& msg);
inline void dbg_print(DbgLevel level, const std::string& msg) { dbg_print(static_cast<int>(level), msg); }

namespace dbg {

// The full line as written, colour sequences included, without the line break.
std::string format_line(int level, const std::string& msg, bool with_colour);

// Tests and the window observe diagnostic lines through a listener. It gets the level and the
// message; the line still goes to the error stream. Returns an id for remove_listener.
using Listener = std::function<void(int level, const std::string& msg)>;
int add_listener(Listener listener);
void remove_listener(int id);

// While it lives, every line the thread prints starts with `prefix` (e.g. "slot 3: "), so work
// done for one of many slots says whose it is. A line that already starts so is left as it is.
class ThreadContext {
 public:
  explicit ThreadContext(std::string prefix);
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  // The calling thread's prefix, to hand on to a thread it starts.
  static std::string current();

 private:
  std::string previous_;
};

}  // namespace dbg
