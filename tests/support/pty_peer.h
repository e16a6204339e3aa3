#pragma once
// The far end of a serial link for transport tests: a bare pseudo-terminal behind a stable
// symbolic link. It records what the host writes, answers command packets from a script and
// injects raw bytes; unplug() makes the port vanish and replug() brings a new one back behind
// the same path.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "co_hci/hci_command.h"

class PtyPeer {
 public:
  // The answer to one command packet the host wrote, or nothing to stay silent. Runs on the
  // peer's thread and must not call back into the peer.
  using Responder = std::function<std::optional<Bytes>(const Bytes& command)>;

  PtyPeer();  // the link goes in a fresh folder under the temporary directory
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& path() const { return link_path_; }

  void set_responder(Responder responder);
  // Answers every command with this opcode with the given bytes.
  void answer(uint16_t opcode, Bytes reply);
  void inject(const Bytes& bytes);

  Bytes written() const;              // every byte the host wrote
  std::vector<Bytes> commands() const;  // the command packets among them
  bool wait_for_commands(size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_written(size_t count, std::chrono::milliseconds timeout) const;

  // Whether the line is set up for RTS/CTS, as the host last configured it.
  bool hardware_flow_control() const;

  void unplug();
  void replug();

 private:
  void open_pty();
  void close_pty();
  void serve();
  void take(const uint8_t* data, size_t size);
  std::optional<Bytes> reply_to(const Bytes& command);

  std::string folder_;
  std::string link_path_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never reads EIO between hosts
  int stop_fds_[2] = {-1, -1};
  std::thread server_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Bytes written_;
  Bytes pending_;
  std::vector<Bytes> commands_;
  Responder responder_;
  std::map<uint16_t, Bytes> answers_;
};

// A Command Complete event for the opcode: 04 0E len 01 opcode status return-values.
Bytes complete_event(uint16_t opcode, uint8_t status = 0, const Bytes& values = {});
