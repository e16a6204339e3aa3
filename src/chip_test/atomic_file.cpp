#include "chip_test/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace chip_test {

namespace {

// A name no other writer in this folder uses at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const size_t thread_id = std::hash<std::thread::id>{}(std::this_thread::get_id());
  return path.string() + ".tmp-" + std::to_string(thread_id) + "-" + std::to_string(counter++);
}

}  // namespace

std::optional<std::string> write_file_whole(const std::filesystem::path& path, const std::string& content) {
  const std::filesystem::path temporary = temporary_beside(path);
  std::error_code ignored;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out) out.flush();
    if (!out) {
      const std::string reason = std::strerror(errno);
      out.close();
      std::filesystem::remove(temporary, ignored);
      return "cannot write " + path.string() + ": " + reason;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);  // replaces the old file in one step
  if (error) {
    std::filesystem::remove(temporary, ignored);
    return "cannot write " + path.string() + ": " + error.message();
  }
  return std::nullopt;
}

}  // namespace chip_test
