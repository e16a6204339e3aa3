/*
 * Models a chip that answers HCI command packets. The constructor parses the ATE tag, builds the
 * radio from the config, seeds the 32 kHz crystal PMU register, binds memory-map addresses to
 * radio accessors and joins the shared air if one is given. handle_command journals every packet,
 * then under the mutex checks its framing, the sleep and fallen-silent states and the parameter
 * length, dispatches through command_table, and turns the handler's Reply into a Command Complete
 * or Command Status packet plus a trace note. The other public methods take the same mutex, and
 * now() reads the air's clock once joined, otherwise the chip's own.
 */
#include "chipsim/chip_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "chipsim/hci_wire.h"
#include "quorvel_hw/cmsdk.h"

namespace chipsim {

namespace {

// Accepts exactly 12 hex digits in either case and packs each pair into one byte, so
// "0A1b2C3d4E5f" gives the six bytes 0x0A 0x1B 0x2C 0x3D 0x4E 0x5F. Any other text throws, which
// makes the constructor throw too.
Bytes parse_ate_tag(const std::string& text) {
  if (text.size() != 12 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw std::invalid_argument("ATE tag must be 12 hex digits, got '" + text + "'");
  Bytes tag;
  for (size_t i = 0; i < text.size(); i += 2)
    tag.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return tag;
}

// True for every family except VALLEN and UNKNOWN; set_family passes the same predicate to
// set_cap_raises_frequency, so a later family change matches what the constructor chose.
bool has_eight_bit_trim(ChipFamily family) { return family != ChipFamily::VALLEN && family != ChipFamily::UNKNOWN; }

RadioConfig radio_config(const ChipConfig& config) {
  return RadioConfig{config.xtal_best_cap, has_eight_bit_trim(config.family), config.seed};
}

// XOCAPOUT 16, XOCAPIN 16 and the other settings of a part fresh from the factory.
constexpr uint32_t XTAL32K_RESET_VALUE = 0x00001610;

// Success reads "ok"; anything else reads "status " plus hci_status::describe of the byte.
std::string status_text(uint8_t status) {
  return status == hci_status::SUCCESS ? "ok" : "status " + hci_status::describe(status);
}

}  // namespace

// Members are built in their declaration order, so ate_tag_ is parsed before the radio exists and
// a bad tag throws before any binding is made.
ChipModel::ChipModel(const ChipConfig& config)
    : config_(config),
      ate_tag_(parse_ate_tag(config.ate_tag)),
      clock_(config.time_scale),
      radio_(radio_config(config)) {
  // Seeding the key means a PMU read before any write returns the factory value rather than the 0
  // that absent keys read as.
  pmu_regs_[{true, PMU_TOP_REG_BLADDR, PMU_TOP_PMU2_REG_ADDR}] = XTAL32K_RESET_VALUE;
  bind_registers();
  // join_air takes mutex_ itself; the constructor does not hold it here.
  if (config.air) join_air(config.air);
}

// Every family's radio registers are served at once; their addresses do not overlap, and where
// families share one (the later families' rows) it is the same register.
void ChipModel::bind_registers() {
  // Each row gives one family's register addresses. The cap writer masks the written value with
  // that row's XOCAP_VAL_MASK, and the RSSI and frequency offset registers get an empty writer, so
  // they are read-only.
  for (const auto& row : CMSDK_ADDR_BASE) {
    auto at = [&](CmsdkModuleIdx index) { return row[static_cast<size_t>(index)]; };
    const uint32_t cap_mask = at(CmsdkModuleIdx::XOCAP_VAL_MASK);
    memory_.bind(at(CmsdkModuleIdx::CAP_VAL),
                 {[this] { return uint32_t{radio_.xtal_cap()}; },
                  [this, cap_mask](uint32_t v) { radio_.set_xtal_cap(static_cast<uint8_t>(v & cap_mask)); }});
    memory_.bind(at(CmsdkModuleIdx::RSSI_VAL), {[this] { return radio_.rssi_register(now()); }, {}});
    memory_.bind(at(CmsdkModuleIdx::FREQ_OFFSET),
                 {[this] { return radio_.freq_offset_register(now()); }, {}});
    memory_.bind(at(CmsdkModuleIdx::MODE_CNTL),
                 {[this] { return radio_.mode_cntl(); }, [this](uint32_t v) { radio_.set_mode_cntl(v); }});
  }
  // These BLE controller registers are bound once at BLE_CTRL_BASE plus their offset, which the
  // 2-byte form of the register commands reaches; TX_PKT_CNT is read-only.
  memory_.bind(BLE_CTRL_BASE + ble_reg::RFTESTCNTL,
               {[this] { return radio_.rftestcntl(); }, [this](uint32_t v) { radio_.set_rftestcntl(v); }});
  memory_.bind(BLE_CTRL_BASE + ble_reg::LC_RFT_CTRL0,
               {[this] { return radio_.lc_rft_ctrl0(); }, [this](uint32_t v) { radio_.set_lc_rft_ctrl0(v); }});
  memory_.bind(BLE_CTRL_BASE + ble_reg::TX_PKT_CNT, {[this] { return radio_.tx_packet_count(now()); }, {}});
}

HandledCommand ChipModel::handle_command(const Bytes& packet) {
  // Recorded before the lock and before any check, so malformed packets and those ignored while
  // asleep reach the journal as well.
  journal_.record(packet);
  std::lock_guard lock(mutex_);
  // Byte 3 holds the parameter length and must account for every byte after the header; a short or
  // mismatched packet gets neither an answer nor a note.
  if (packet.size() < CMD_HEADER_LEN || packet.size() != CMD_HEADER_LEN + packet[3]) return {};
  const uint16_t opcode = static_cast<uint16_t>(packet[1] | packet[2] << 8);
  char opcode_text[16];
  std::snprintf(opcode_text, sizeof opcode_text, "0x%04X", opcode);
  if (asleep_) return {std::nullopt, std::string("asleep, ignored ") + opcode_text};
  // Measured in wall-clock time since construction, not on the simulated clock; a value of 0 or
  // less never silences the chip.
  if (config_.silent_after_s > 0 &&
      std::chrono::steady_clock::now() - born_ >= std::chrono::duration<double>(config_.silent_after_s))
    return {std::nullopt, std::string("fallen silent, ignored ") + opcode_text};

  const Bytes params(packet.begin() + CMD_HEADER_LEN, packet.end());
  const auto& table = command_table();
  auto spec = std::find_if(table.begin(), table.end(), [&](const CommandSpec& s) { return s.opcode == opcode; });
  // An unknown opcode always gets Command Complete with UNKNOWN_COMMAND and no return values.
  if (spec == table.end()) {
    const uint8_t status = hci_status::UNKNOWN_COMMAND;
    return {ModelAnswer{command_complete(opcode, status, {})},
            std::string("unknown command ") + opcode_text + " -> " + status_text(status)};
  }
  // A length outside the row's min to max range never reaches the handler, so handlers can index
  // the bytes the minimum guarantees.
  Reply reply = params.size() < spec->min_len || params.size() > spec->max_len
                    ? error(hci_status::INVALID_PARAMETERS, "parameter length " + std::to_string(params.size()))
                    : (this->*spec->handler)(params);
  std::string note = command_name(opcode) + (reply.note.empty() ? "" : ": " + reply.note);
  if (reply.silent) return {std::nullopt, note + " -> no answer"};
  note += " -> " + status_text(reply.status);
  // Command Status carries only the status; results and delay_s are dropped.
  if (spec->event == EventKind::STATUS) return {ModelAnswer{command_status(opcode, reply.status)}, note};
  // A failed command still carries every return field, zeroed, so the host can read the status.
  if (reply.status != hci_status::SUCCESS && reply.results.empty()) reply.results.assign(spec->result_len, 0);
  // delay_s travels with the answer so the sender can hold it back, as for the MCU benchmark.
  return {ModelAnswer{command_complete(opcode, reply.status, reply.results), reply.delay_s}, note};
}

ChipModel::Reply ChipModel::error(uint8_t status, std::string note) {
  Reply reply;
  reply.status = status;
  reply.note = std::move(note);
  return reply;
}

uint32_t ChipModel::read_word(uint32_t addr) {
  std::lock_guard lock(mutex_);
  return memory_.read(addr);
}

void ChipModel::write_word(uint32_t addr, uint32_t value) {
  std::lock_guard lock(mutex_);
  memory_.write(addr, value);
}

// Goes through read_word, so the lock is taken once, around the memory read.
uint32_t ChipModel::read_ble_reg(uint16_t offset) { return read_word(BLE_CTRL_BASE + offset); }

// A register never written reads 0, as on_pmu_read does.
uint32_t ChipModel::read_pmu_reg(uint32_t block, uint32_t addr, bool is_pmu) {
  std::lock_guard lock(mutex_);
  auto reg = pmu_regs_.find({is_pmu, block, addr});
  return reg == pmu_regs_.end() ? 0 : reg->second;
}

void ChipModel::write_pmu_reg(uint32_t block, uint32_t addr, uint32_t value, bool is_pmu) {
  std::lock_guard lock(mutex_);
  pmu_regs_[{is_pmu, block, addr}] = value;
}

RadioState ChipModel::radio_state() {
  std::lock_guard lock(mutex_);
  return radio_.state(now());
}

double ChipModel::carrier_offset_hz() {
  std::lock_guard lock(mutex_);
  return radio_.carrier_offset_hz(now());
}

long ChipModel::meter_reading_hz() {
  std::lock_guard lock(mutex_);
  return radio_.meter_reading_hz(now());
}

uint8_t ChipModel::xtal_cap() {
  std::lock_guard lock(mutex_);
  return radio_.xtal_cap();
}

void ChipModel::set_family(ChipFamily family) {
  std::lock_guard lock(mutex_);
  radio_.set_cap_raises_frequency(has_eight_bit_trim(family));
}

std::string ChipModel::radio_summary() {
  std::lock_guard lock(mutex_);
  return radio_.describe(now());
}

// Once the chip is on an air, time moves on the air's clock and clock_ is left as it is.
void ChipModel::advance_clock(double seconds) {
  std::lock_guard lock(mutex_);
  if (air_)
    air_->advance(seconds);
  else
    clock_.advance(seconds);
}

void ChipModel::join_air(std::shared_ptr<SharedAir> air) {
  std::lock_guard lock(mutex_);
  air_ = std::move(air);
  // The radio gets the raw air pointer together with the value air_->join() returns; air_ keeps
  // the air alive for as long as the radio uses it.
  radio_.attach_air(air_.get(), air_->join());
}

bool ChipModel::asleep() {
  std::lock_guard lock(mutex_);
  return asleep_;
}

// Only clears the flag; no other radio or register state changes.
void ChipModel::wake() {
  std::lock_guard lock(mutex_);
  asleep_ = false;
}

}  // namespace chipsim
