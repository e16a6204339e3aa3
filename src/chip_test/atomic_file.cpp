/*
 * Writes a file by filling a uniquely named temporary file in the same folder and renaming it over
 * the target. It also clears temporaries left behind by processes that are no longer running. Each
 * temporary's name carries the id of the process that wrote it, which lets
 * remove_stray_temporaries tell a live writer's file from a stray one.
 */
#include "chip_test/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#ifdef __unix__
#include <signal.h>
#include <unistd.h>
#else
#include <QCoreApplication>
#endif

namespace chip_test {

namespace {

// ".sondel-{process}-{count}.tmp": hidden, short, and no other writer's in this folder.
const std::regex TEMPORARY_NAME(R"(\.sondel-([0-9]{1,10})-[0-9]{1,10}\.tmp)");

long long process_id() {
#ifdef __unix__
  return getpid();
#else
  return QCoreApplication::applicationPid();
#endif
}

bool process_alive(long long pid) {
#ifdef __unix__
  // kill with signal 0 only checks that the process exists; EPERM means it exists but belongs to
  // another user. On other platforms only this process counts as alive.
  return pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
  return pid == process_id();
#endif
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  // Atomic, so threads of one process never get the same name.
  static std::atomic<unsigned> counter{0};
  return path.parent_path() / (".sondel-" + std::to_string(process_id()) + "-" + std::to_string(counter++) + ".tmp");
}

}  // namespace

std::vector<std::string> remove_stray_temporaries(const std::filesystem::path& dir) {
  std::vector<std::string> removed;
  std::error_code error;
  // The error_code overload keeps a missing or unreadable folder from throwing; such a folder
  // yields an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    // Names outside the temporary pattern, and those whose process still runs, are left alone.
    if (!std::regex_match(name, match, TEMPORARY_NAME) || process_alive(std::stoll(match[1].str()))) continue;
    if (entry.is_regular_file(error) && std::filesystem::remove(entry.path(), error)) removed.push_back(name);
  }
  return removed;
}

std::optional<std::string> write_file_whole(const std::filesystem::path& path, const std::string& content) {
  const std::filesystem::path temporary = temporary_beside(path);
  std::error_code ignored;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out) out.flush();
    if (!out) {
      // The reason is taken from errno before close and remove can change it.
      const std::string reason = std::strerror(errno);
      out.close();
      std::filesystem::remove(temporary, ignored);
      return "cannot write " + path.string() + ": " + reason;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);  // replaces the old file in one step
  // When the rename fails, the old file stays as it was and the temporary is removed.
  if (error) {
    std::filesystem::remove(temporary, ignored);
    return "cannot write " + path.string() + ": " + error.message();
  }
  return std::nullopt;
}

}  // namespace chip_test
