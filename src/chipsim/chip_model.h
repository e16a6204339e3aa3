#pragma once
// The chip firmware: decodes HCI commands through a table of handlers and answers each with a
// Command Complete event (Command Status for the channel-sounding tests). It keeps the memory
// map, the BLE, PMU and radio registers, the radio, the journal and the power-save state.
// Thread-safe: the pseudo-terminal thread and tests use it at the same time.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chipsim/command_journal.h"
#include "chipsim/memory_map.h"
#include "chipsim/radio_model.h"
#include "chipsim/shared_air.h"
#include "chipsim/sim_clock.h"
#include "chipsim/virtual_chip.h"

namespace chipsim {

struct ModelAnswer {
  Bytes packet;
  double delay_s = 0;  // the chip works this long before it answers (MCU benchmark)
};

struct HandledCommand {
  std::optional<ModelAnswer> answer;  // none while asleep or on entering power-save mode 3
  std::string note;                   // what the chip did, one readable line for the trace
};

// The BLE controller's registers sit at this base of the memory map, so the 16-bit offset form
// and the 32-bit address form of the register commands reach the same words.
inline constexpr uint32_t BLE_CTRL_BASE = 0x40120000;
namespace ble_reg {
inline constexpr uint16_t LC_RFT_CTRL0 = 0xCC;  // RF test control of the 32-bit families
inline constexpr uint16_t RFTESTCNTL = 0xD0;
inline constexpr uint16_t TX_PKT_CNT = 0xD4;
}  // namespace ble_reg

// PMU top block, register 2: the 32 kHz crystal trim (XOCAPOUT bits 0-4, XOCAPIN bits 5-9).
inline constexpr uint32_t PMU_TOP_REG_BLADDR = 9;
inline constexpr uint32_t PMU_TOP_PMU2_REG_ADDR = 12;

// LE CS Test parameters before the override parameters (their count is the last of them).
inline constexpr size_t CS_TEST_FIXED_LEN = 30;

inline constexpr int CHIP_HCI_VERSION = 11;  // Bluetooth 5.2
inline constexpr uint16_t CHIP_HCI_REVISION = 0x0100;
inline constexpr uint16_t CHIP_MANUFACTURER = 0xFFFF;  // not assigned: a development part
inline constexpr uint16_t CHIP_LMP_SUBVERSION = 0x0106;

class ChipModel {
 public:
  // Throws std::invalid_argument when the ATE tag is not 12 hex digits.
  explicit ChipModel(const ChipConfig& config);

  // Journals one framed command packet and works out the chip's answer.
  HandledCommand handle_command(const Bytes& packet);

  uint32_t read_word(uint32_t addr);
  void write_word(uint32_t addr, uint32_t value);
  uint32_t read_ble_reg(uint16_t offset);
  uint32_t read_pmu_reg(uint32_t block, uint32_t addr, bool is_pmu);
  void write_pmu_reg(uint32_t block, uint32_t addr, uint32_t value, bool is_pmu);

  RadioState radio_state();
  double carrier_offset_hz();  // without the measurement noise
  long meter_reading_hz();     // with it, as an external meter reads the carrier
  uint8_t xtal_cap();
  // Makes the crystal trim behave as the family's does (the window's platform choice).
  void set_family(ChipFamily family);
  std::string radio_summary();  // "TX test ch 5 LE 2M, 1234 packets", "radio idle", ...
  void advance_clock(double seconds);
  // The chip's radio tests go on `air` from now on, and the chip takes the air's clock.
  void join_air(std::shared_ptr<SharedAir> air);

  bool asleep();
  void wake();

  void fail_cs_test_on_channel(int channel, CsChannelFailure how);
  void clear_cs_channel_failures();

  CommandJournal& journal() { return journal_; }

 private:
  struct Reply {
    uint8_t status = 0;
    Bytes results;     // return values after the status; zeros of the full size on an error
    std::string note;  // details for the trace
    double delay_s = 0;
    bool silent = false;
  };
  enum class EventKind { COMPLETE, STATUS };
  struct CommandSpec {
    uint16_t opcode;
    uint8_t min_len, max_len;  // accepted parameter lengths; handlers check the ones a field sets
    size_t result_len;         // return values on success (the longest form's)
    EventKind event;
    Reply (ChipModel::*handler)(const Bytes& params);
  };
  static const std::vector<CommandSpec>& command_table();
  static Reply error(uint8_t status, std::string note);
  Reply start_le_test(const LeTestParams& test, std::string note);

  Reply on_reset(const Bytes& params);
  Reply on_read_version(const Bytes& params);
  Reply on_le_test_end(const Bytes& params);
  Reply on_le_rx_test(const Bytes& params);
  Reply on_le_tx_test(const Bytes& params);
  Reply on_le_rx_test_v3(const Bytes& params);
  Reply on_le_tx_test_v3(const Bytes& params);
  Reply on_le_tx_test_v4(const Bytes& params);
  Reply le_tx_test_cte(const Bytes& params, bool with_power);
  Reply on_dbg_mem_read(const Bytes& params);
  Reply on_dbg_mem_write(const Bytes& params);
  Reply on_reg_read(const Bytes& params);
  Reply on_reg_write(const Bytes& params);
  static Reply pmu_reply(uint32_t block, uint32_t addr, uint32_t value, bool is_pmu);
  Reply on_pmu_read(const Bytes& params);
  Reply on_pmu_write(const Bytes& params);
  Reply on_xtal32k_pin_out(const Bytes& params);
  Reply on_cw_mode(const Bytes& params);
  Reply on_xtal_cap_set(const Bytes& params);
  Reply on_memory_read(const Bytes& params);
  Reply on_gpio_test(const Bytes& params);
  Reply on_power_save(const Bytes& params);
  Reply on_mcu_score(const Bytes& params);
  Reply on_ate_tag(const Bytes& params);
  Reply on_tx_pkt_num(const Bytes& params);
  Reply on_dtm_interval(const Bytes& params);
  Reply on_cs_unsync(const Bytes& params);
  Reply on_cs_test(const Bytes& params);
  Reply on_cs_test_end(const Bytes& params);

  void bind_registers();
  double now() const { return air_ ? air_->now() : clock_.now(); }
  bool gpio_pair_wired(int a, int b) const;

  std::mutex mutex_;
  const ChipConfig config_;
  Bytes ate_tag_;
  SimClock clock_;
  RadioModel radio_;
  MemoryMap memory_;
  std::map<std::tuple<bool, uint32_t, uint32_t>, uint32_t> pmu_regs_;  // (is_pmu, block, addr)
  bool asleep_ = false;
  const std::chrono::steady_clock::time_point born_ = std::chrono::steady_clock::now();
  std::map<int, CsChannelFailure> cs_channel_failures_;
  CommandJournal journal_;
  std::shared_ptr<SharedAir> air_;
};

}  // namespace chipsim
