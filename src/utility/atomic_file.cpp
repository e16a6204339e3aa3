/*
 * Replaces files in one step. The target is resolved through links and checked to be a regular
 * file or absent; the content goes into a locked temporary beside it, is synced, and is renamed
 * over the target; then the folder is synced. The temporary's name carries the writing process's
 * number, and its lock lasts until the file is closed, so remove_stray_temporaries can tell a dead
 * writer's leftover from a write still in progress. write_problem runs the same checks and creates
 * the temporary without writing.
 */
#include "utility/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>

namespace atomic_file {

namespace {

// ".sondel-{process}-{count}.tmp": hidden, short, and no other writer's in this folder.
const std::regex TEMPORARY_NAME(R"(\.sondel-([0-9]{1,10})-[0-9]{1,10}\.tmp)");

// Signal 0 only probes. Success, or EPERM (the process exists but belongs to someone else), both
// mean the process is there; errno is read only when kill fails.
bool process_alive(long long pid) { return pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// A writer holds a lock on its temporary until it is renamed, so a program in another process
// namespace (whose number means nothing here) never loses it to a clean-up.
bool in_use(const std::filesystem::path& path) {
  // O_NOFOLLOW keeps a link under the temporary's name from being followed, and O_NONBLOCK keeps a
  // FIFO from stalling the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A name that cannot be opened counts as in use, so it is never removed.
  if (fd < 0) return true;
  // Our own probe lock, if taken, is dropped by the close below.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  // The process number separates writers in different processes, and the atomic counter separates
  // threads within one, giving names such as ".sondel-4321-0.tmp".
  static std::atomic<unsigned> counter{0};
  return path.parent_path() / (".sondel-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp");
}

const char* kind_of(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  static const std::pair<file_type, const char*> KINDS[] = {
      {file_type::directory, "a folder"},         {file_type::character, "a character device"},
      {file_type::block, "a block device"},       {file_type::fifo, "a FIFO"},
      {file_type::socket, "a socket"},
  };
  for (const auto& [known, text] : KINDS)
    if (known == type) return text;
  return "of an unknown kind";
}

// The temporary, made and locked; -1 with errno set when the folder refuses it.
int create_temporary(const std::filesystem::path& temporary) {
  // O_EXCL fails on an existing name instead of writing into another writer's temporary.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The lock is held until the descriptor is closed, which write_file_whole does only after the
  // rename.
  if (fd >= 0) ::flock(fd, LOCK_EX);
  return fd;
}

std::string failure(const std::filesystem::path& path, const std::string& reason) {
  return "cannot write " + path.string() + ": " + reason;
}

bool write_all(int fd, const std::string& content) {
  for (size_t done = 0; done < content.size();) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    // An interrupted call is retried, and a short write continues from where it stopped. A zero
    // return ends the loop as a failure rather than spinning.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The rename is on disk only once the folder is.
bool sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

std::variant<std::filesystem::path, std::string> write_target(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow the link; a missing path is no link and comes back as itself.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return path.string() + " is a link to nothing (" + error.message() + ")";
  return target;
}

std::string error_text(int error) {
  const std::string text = std::strerror(error);
  return error == ENOSPC || error == EDQUOT ? "disk full (" + text + ")" : text;
}

std::optional<std::string> not_a_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular) return std::nullopt;
  // A status that failed for another reason, such as a denied folder, is reported with its
  // message.
  if (error && type == std::filesystem::file_type::none) return error.message();
  const bool linked = std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
  const std::string what = linked ? "it links to " + std::filesystem::canonical(path, error).string() + ", " : "it is ";
  return what + kind_of(type) + ", not a regular file";
}

// The file a write to `path` replaces, or why it must not be replaced.
std::variant<std::filesystem::path, std::string> replaced_file(const std::filesystem::path& path) {
  auto target = write_target(path);
  if (const auto* refused = std::get_if<std::string>(&target)) return failure(path, *refused);
  if (auto refused = not_a_regular_file(path)) return failure(path, *refused);
  return target;
}

std::optional<std::string> write_problem(const std::filesystem::path& path) {
  const auto target = replaced_file(path);
  if (const auto* refused = std::get_if<std::string>(&target)) return *refused;
  // The temporary goes beside the resolved target, not the link, so the rename stays within the
  // target's folder.
  const std::filesystem::path temporary = temporary_beside(std::get<std::filesystem::path>(target));
  const int fd = create_temporary(temporary);
  if (fd < 0) return failure(path, error_text(errno));
  ::close(fd);
  ::unlink(temporary.c_str());
  return std::nullopt;
}

std::vector<std::string> remove_stray_temporaries(const std::filesystem::path& dir) {
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    // Up to ten digits always fit in stoll. Only names whose writing process is gone go on to the
    // costlier checks.
    if (!std::regex_match(name, match, TEMPORARY_NAME) || process_alive(std::stoll(match[1].str()))) continue;
    if (!entry.is_regular_file(error) || in_use(entry.path())) continue;
    if (std::filesystem::remove(entry.path(), error)) removed.push_back(name);
  }
  return removed;
}

std::optional<std::string> write_file_whole(const std::filesystem::path& path, const std::string& content) {
  const auto target = replaced_file(path);
  if (const auto* refused = std::get_if<std::string>(&target)) return *refused;
  const std::filesystem::path& file = std::get<std::filesystem::path>(target);
  const std::filesystem::path temporary = temporary_beside(file);
  const int fd = create_temporary(temporary);
  if (fd < 0) return failure(path, error_text(errno));
  // On disk before the rename, so a power cut leaves the old file or the whole new one.
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  // Saved before the rename and close can overwrite errno.
  const int write_error = errno;
  std::error_code error;
  if (written) std::filesystem::rename(temporary, file, error);  // replaces the old file in one step
  ::close(fd);
  if (!written || error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return failure(path, error_text(written ? error.value() : write_error));
  }
  // A failed folder sync is reported even though the new content is already under the file's name.
  if (!sync_folder(file.parent_path())) return failure(path, "folder not synced: " + error_text(errno));
  return std::nullopt;
}

}  // namespace atomic_file
