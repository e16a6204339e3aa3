/*
 * Makes the pseudo-terminal the chip is served on. open opens the master side non-blocking, opens
 * the slave side in raw mode, and then points the link at the slave by an atomic rename. close
 * removes the link only while it still points at this device, and then closes both descriptors.
 * Each failure throws std::runtime_error with the errno text. Failures after a descriptor was
 * opened first call close, saving and restoring errno around it, so nothing stays open.
 */
#include "chipsim/pty_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace chipsim {

namespace {

// Reads errno when it throws, so callers set or restore errno just before calling it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("virtual chip: " + what + ": " + std::strerror(errno));
}

bool is_symlink(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_target(const std::string& path) {
  char buf[PATH_MAX];
  // readlink does not add a terminator, so the returned length bounds the string. An error gives
  // an empty string, which never equals a non-empty device path.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

PtyHost::PtyHost(std::string link_path) : link_path_(std::move(link_path)) {}

PtyHost::~PtyHost() { close(); }

void PtyHost::open() {
  // Opening again while open does nothing, and the link is not refreshed.
  if (is_open()) return;
  struct stat st{};
  // Refuses to replace a regular file or directory. A missing path, or any existing symbolic link
  // (even a dangling one), is accepted and replaced.
  if (::lstat(link_path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    fail(link_path_ + " exists and is not a link");
  }
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  char name[128];
  // grantpt and unlockpt must succeed before the slave can be opened. ptsname_r then gives its
  // device name.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    const int saved = errno;
    close();
    errno = saved;
    fail("pseudo-terminal setup");
  }
  device_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave's settings are read, made raw (no echo, line editing or byte translation, so HCI
  // bytes pass unchanged) and applied at once. The master is then made non-blocking, so reads
  // return EAGAIN while the host is silent.
  termios tio{};
  if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
    const int saved = errno;
    close();
    errno = saved;
    fail("open " + device_path_);
  }
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  link_to_device();
}

// A new link is made beside the old one and renamed over it, so the path never points nowhere
// while a host retries its open.
void PtyHost::link_to_device() {
  // The process id in the temporary name keeps two processes sharing a link path apart. Any
  // leftover temporary with that name is unlinked first.
  const std::string temp = link_path_ + ".new" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  // rename replaces the old link in one step.
  if (::symlink(device_path_.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link_path_.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    close();
    errno = saved;
    fail("link " + link_path_);
  }
}

// Clearing device_path_ at the end makes a second close skip the link check. The destructor relies
// on this, since it calls close again.
void PtyHost::close() {
  // Leave the link alone if someone else has pointed it elsewhere meanwhile.
  if (!device_path_.empty() && is_symlink(link_path_) && link_target(link_path_) == device_path_)
    ::unlink(link_path_.c_str());
  if (slave_ >= 0) ::close(std::exchange(slave_, -1));
  if (master_ >= 0) ::close(std::exchange(master_, -1));
  device_path_.clear();
}

}  // namespace chipsim
