#pragma once
// Writes every HCI packet sent and received as a btsnoop capture (version 1, H4 framing), the
// format packet analysers open. Safe to call from any thread; each record is flushed at once so
// a crash loses nothing already captured.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "co_hci/hci_command.h"

class BtsnoopWriter {
 public:
  enum class Direction { SENT, RECEIVED };

  static constexpr uint32_t VERSION = 1;
  static constexpr uint32_t DATALINK_H4 = 1002;
  // Record timestamps count microseconds from midnight, 1 January of year 0.
  static constexpr int64_t EPOCH_OFFSET_US = 0x00dcddb30f2f8000;

  // Creates (or truncates) the file and writes its header. Throws std::runtime_error naming the
  // path and the reason when the file cannot be created.
  static std::shared_ptr<BtsnoopWriter> create(const std::string& path);
  ~BtsnoopWriter();
  BtsnoopWriter(const BtsnoopWriter&) = delete;
  BtsnoopWriter& operator=(const BtsnoopWriter&) = delete;

  void record(const Bytes& packet, Direction direction,
              std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
  const std::string& path() const { return path_; }

  // Record flags: bit 0 set for received, bit 1 set for a command or an event packet.
  static uint32_t flags_for(const Bytes& packet, Direction direction);

 private:
  BtsnoopWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

  std::mutex mutex_;
  std::FILE* file_;
  std::string path_;
};
