/*
 * Formats and emits diagnostic lines. Each line is filtered by level, prefixed with the thread's
 * context, written to standard error in one locked sequence of writes, then passed to every
 * listener. The colour choice, the listener map and the id counter live in one lazily built Output
 * guarded by its mutex; the prefix is kept per thread.
 */
#include "utility/dbg_print.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct TagStyle {
  int level;
  const char* tag;
  int colour;  // ANSI SGR foreground code
};

constexpr std::array<TagStyle, 7> TAGS{{
    {static_cast<int>(DbgLevel::ERROR), "[Error]", 31},
    {static_cast<int>(DbgLevel::WARN), "[Warn]", 34},
    {static_cast<int>(DbgLevel::INFO), "[Info]", 36},
    {static_cast<int>(DbgLevel::TIMER), "[Timer]", 33},
    {static_cast<int>(DbgLevel::TXT), "[TThread]", 32},
    {static_cast<int>(DbgLevel::RXT), "[RThread]", 32},
    {static_cast<int>(DbgLevel::TRACE), "[Trace]", 35},
}};
// Levels absent from TAGS, such as LOUD or ALL, print as "[Trace]" in white.
constexpr TagStyle FALLBACK{0, "[Trace]", 37};

const TagStyle& style_for(int level) {
  for (const auto& style : TAGS)
    if (style.level == level) return style;
  return FALLBACK;
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  // The fraction is six digits, ".000250" for 250 microseconds, and is left off when the count is
  // exactly zero.
  if (micros != 0) std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(micros));
  return buf;
}

struct Output {
  std::mutex mutex;
  bool colour = ::isatty(STDERR_FILENO) == 1;  // decided once, at first use
  std::map<int, dbg::Listener> listeners;
  int next_id = 1;
};

Output& output() {
  static Output out;
  return out;
}

}  // namespace

namespace dbg {

std::string format_line(int level, const std::string& msg, bool with_colour) {
  const TagStyle& style = style_for(level);
  std::string line;
  if (with_colour) line += "\x1b[" + std::to_string(style.colour) + "m";
  line += style.tag;
  if (with_colour) line += "\x1b[0m";
  line += timestamp();
  line += '\t';
  line += msg;
  return line;
}

int add_listener(Listener listener) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.listeners.emplace(out.next_id, std::move(listener));
  // Ids start at 1 and only grow, so a removed id is not handed out again.
  return out.next_id++;
}

void remove_listener(int id) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.listeners.erase(id);
}

}  // namespace dbg

namespace {
thread_local std::string thread_prefix;
}  // namespace

namespace dbg {

// The old prefix is kept and put back on destruction, so nested contexts restore each other in
// reverse order.
ThreadContext::ThreadContext(std::string prefix) : previous_(std::exchange(thread_prefix, std::move(prefix))) {}
ThreadContext::~ThreadContext() { thread_prefix = std::move(previous_); }
std::string ThreadContext::current() { return thread_prefix; }

}  // namespace dbg

void dbg_print(int level, const std::string& text) {
  if (!DEBUG_MODE || level > DEBUG_LEVEL) return;
  // With no prefix set, rfind of the empty text matches at 0, and the text is kept as it is.
  const std::string msg = text.rfind(thread_prefix, 0) == 0 ? text : thread_prefix + text;
  Output& out = output();
  // Formatted before locking, so the clock and string work do not hold up other threads.
  std::string line = dbg::format_line(level, msg, out.colour) + "\n";
  std::lock_guard lock(out.mutex);
  // One write per line keeps lines whole when many threads print at once.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Listeners run with the mutex held, in id order; one that prints, or adds or removes a
  // listener, would lock the mutex again.
  for (auto& [id, listener] : out.listeners) listener(level, msg);
}
