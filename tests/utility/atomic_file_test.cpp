// Writing a file whole, seen at the system calls: this program puts its own fsync, rename and
// write in front of the C library's, records the order of the calls and can make a write fail
// as a full disk does.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utility/atomic_file.h"

namespace {

// The flags and the call list are thread_local, so only calls made on the test's own thread are
// recorded or failed. write_file_whole must run on that thread for these tests to see its calls.
thread_local bool g_recording = false;
thread_local bool g_disk_full = false;
thread_local std::vector<std::string> g_calls;

// Returns the last path component of the file behind the descriptor, read from its /proc link, or
// "?" when the link cannot be read. For example, a descriptor open on /tmp/x/.sondel-ab gives
// ".sondel-ab".
std::string path_of(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length > 0 ? std::filesystem::path(std::string(target, size_t(length))).filename().string() : "?";
}

// RTLD_NEXT looks the symbol up in the objects after this one, which finds the C library's
// definition that this program's own definition hides.
template <class Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// A name starting ".sondel-" counts as the temporary. Recording it as "temporary" keeps the
// expected call list independent of whatever follows that prefix.
bool temporary(const std::string& name) { return name.rfind(".sondel-", 0) == 0; }

}  // namespace

// Records the call with the file's name and then passes it on, so the real sync still happens.
extern "C" int fsync(int fd) {
  if (g_recording) g_calls.push_back("fsync " + (temporary(path_of(fd)) ? std::string("temporary") : path_of(fd)));
  return next_definition<int(int)>("fsync")(fd);
}

// Records the source as "temporary" or as the full path it was given, and the target by its file
// name only.
extern "C" int rename(const char* from, const char* to) {
  if (g_recording)
    g_calls.push_back(std::string("rename ") + (temporary(std::filesystem::path(from).filename()) ? "temporary" : from) +
                      " " + std::filesystem::path(to).filename().string());
  return next_definition<int(const char*, const char*)>("rename")(from, to);
}

namespace {

// Looked up before main: a signal handler of another test in this program writes, and the
// lookup itself may not run inside a handler.
using WriteFunction = ssize_t(int, const void*, size_t);
WriteFunction* g_real_write = nullptr;
// Priority 101 is the earliest a program may use, so this runs ahead of constructors with default
// priority.
__attribute__((constructor(101))) void find_real_write() { g_real_write = next_definition<WriteFunction>("write"); }

}  // namespace

// While disk-full is set on this thread, only descriptors above standard error fail with ENOSPC.
// The test's own output to stdout and stderr still goes through.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (g_disk_full && fd > STDERR_FILENO) {
    errno = ENOSPC;
    return -1;
  }
  // Covers a write that arrives before the constructor has run.
  if (!g_real_write) find_real_write();
  return g_real_write(fd, data, size);
}

namespace {

class AtomicFileTrust : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Lists the directory's entries in iteration order; the test compares it only against a single
  // expected file, so that order does not matter there.
  std::vector<std::filesystem::path> files() const { return {std::filesystem::directory_iterator(dir_), {}}; }
  // The process id keeps the folders of side-by-side test processes apart.
  const std::filesystem::path dir_ = testing::TempDir() + "atomic_file_" + std::to_string(::getpid());
};

TEST_F(AtomicFileTrust, TheTemporaryIsOnDiskBeforeItIsRenamedAndTheFolderAfter) {
  const std::filesystem::path file = dir_ / "result.txt";
  g_calls.clear();
  g_recording = true;
  const auto failure = atomic_file::write_file_whole(file, "serial 0001\n");
  g_recording = false;
  EXPECT_EQ(failure, std::nullopt);
  // The temporary is synced before the rename, so its content is on disk before it takes the name.
  // The folder is synced after, so that the rename itself is kept.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fsync temporary", "rename temporary result.txt",
                                               "fsync " + dir_.filename().string()}));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "serial 0001\n");
}

TEST_F(AtomicFileTrust, AFullDiskSaysSoAndLeavesTheOldFileAndNoTemporary) {
  const std::filesystem::path file = dir_ / "per.csv";
  // The old content must survive the failed write unchanged.
  std::ofstream(file) << "old\n";
  g_disk_full = true;
  const auto failure = atomic_file::write_file_whole(file, "new\n");
  g_disk_full = false;
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(*failure, "cannot write " + file.string() + ": disk full (No space left on device)");
  // Only the target remains: no temporary is left behind in the folder.
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{file});
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
}

}  // namespace
