#pragma once
// The virtual chip: a model of the chip firmware served on a pseudo-terminal. Tests, `--sim`
// and the sondel-chipsim program use it; any HCI tool can talk to its port.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "co_hci/hci_command.h"
#include "quorvel_hw/co_bt_defines.h"

namespace chipsim {

class SharedAir;

struct JournalEntry {
  uint16_t opcode = 0;
  Bytes params;  // parameter bytes after the 4-byte header
  Bytes raw;     // the whole command packet as received
  std::chrono::steady_clock::time_point when;
};

// One-shot faults, applied to the next answers the chip would send.
enum class Fault {
  NO_ANSWER,          // swallow the answer
  LATE_ANSWER,        // send it after `delay_s`
  SHORT_ANSWER,       // drop the answer's last byte
  WRONG_OPCODE,       // answer with the opcode's low byte flipped
  STRAY_BYTES,        // send `extra` bytes before the answer
  SLOW_PARAMETERS,    // send the header, wait `delay_s`, then the parameters
  STATUS,             // answer with `status` instead of the chip's own
};

struct FaultSpec {
  Fault fault;
  int count = 1;        // how many answers it applies to
  double delay_s = 0;   // LATE_ANSWER, SLOW_PARAMETERS
  Bytes extra;          // STRAY_BYTES
  uint8_t status = 0;   // STATUS
  // Only answers to this command; answers to others pass by the fault. Unset: the next answers.
  std::optional<uint16_t> opcode;
};

// How the chip fails an LE CS Test on a channel chosen by a test.
enum class CsChannelFailure {
  NO_ANSWER,  // the command times out at the host
  REFUSE,     // Command Status with "command disallowed"
};

struct ChipConfig {
  // Stable path of the port (a symbolic link to the current pseudo-terminal). Empty: a unique
  // path under the temporary directory.
  std::string link_path;
  std::string ate_tag = "0102030a0b0c";            // 12 hex digits
  std::vector<std::pair<int, int>> gpio_pairs{{2, 3}, {8, 9}};  // pairs that pass the self test
  int pace_baud = 0;                               // 0: no pacing; else 10 bits per byte at this rate
  bool trace = false;                              // readable trace lines on the error stream
  double mcu_seconds_per_32_iterations = 0.05;     // MCU score delay grows with iterations
  double time_scale = 1.0;                         // radio model clock multiplier for tests
  // The 8-bit crystal trims of the MORVA families and later raise the carrier frequency with
  // the value, the 5-bit trim of VALLEN lowers it; UNKNOWN behaves like VALLEN.
  ChipFamily family = ChipFamily::UNKNOWN;
  int xtal_best_cap = 0x13;                        // trim value that puts the carrier on frequency
  uint32_t seed = 1;                               // noise of RSSI, frequency offset and meter
  // Shared with other virtual chips: their tests hear each other instead of a reference tester.
  // None: the chip's receiver hears a reference tester, as a chip alone on a bench.
  std::shared_ptr<SharedAir> air;
  // A faulty device on a virtual line: a service test it fails (CHIP_FAULT_TESTS), and the time
  // after its start from which it answers nothing (0: never).
  std::string failing_test;
  double silent_after_s = 0;
};

// The service tests a virtual chip can be told to fail: the GPIO self test reports a failure,
// the MCU score comes out at half, the ATE tag read is refused.
inline constexpr const char* CHIP_FAULT_TESTS[] = {"gpio", "mcu", "ate_tag"};

class ChipModel;

class VirtualChip {
 public:
  explicit VirtualChip(ChipConfig config = {});
  ~VirtualChip();
  VirtualChip(const VirtualChip&) = delete;
  VirtualChip& operator=(const VirtualChip&) = delete;

  void start();  // creates the pseudo-terminal and the link, starts serving
  void stop();
  const std::string& port_path() const;  // the stable link path

  std::vector<JournalEntry> journal() const;
  void clear_journal();
  // Waits until the journal holds at least `count` entries.
  bool wait_for_journal(size_t count, std::chrono::milliseconds timeout) const;

  void inject_fault(FaultSpec spec);
  void clear_faults();
  void send_unsolicited(const Bytes& packet);  // raw bytes to the host
  // Every LE CS Test on `channel` fails this way until cleared.
  void fail_cs_test_on_channel(int channel, CsChannelFailure how = CsChannelFailure::NO_ANSWER);
  void clear_cs_channel_failures();

  // Removes the pseudo-terminal (the host sees the port vanish); replug makes a new one behind
  // the same link path.
  void unplug();
  void replug();
  // Ends power-save mode 3: the chip answers again. A replug wakes it too.
  void wake();
  // A chip busy with something long (a flash erase): it takes commands in, but answers and sends
  // nothing until resumed, then answers what came meanwhile in order.
  void stall();
  void resume();
  // The pseudo-terminal the link points at now; empty while unplugged or stopped.
  std::string device_path() const;

  ChipModel& model();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace chipsim
