/*
 * Builds the memory and register access commands and keeps the word each read returns. Plain
 * memory, debug memory, BLE register and PMU/radio register commands each pair a parameter list
 * with a fixed answer layout. The BLE register pair takes both its address width and its answer
 * layout from is_tibro through register_form, once in the constructor and again in params(), so
 * the two always agree. Read values are stored as uint32_t, which keeps the low 32 bits of the
 * returned value.
 */
#include "co_hci/hci_pkt.h"

using hci_fields::AnswerLayout;
using hci_fields::Field;
using hci_fields::ReturnField;
using hci_fields::ReturnValues;

namespace {

constexpr ReturnField READ_MEMORY_ANSWER[] = {{"value", 4}};

// The debug memory commands always move one 32-bit word.
constexpr int64_t DBG_MEM_DATA_TYPE = 0x20;
constexpr int64_t DBG_MEM_WORD_LEN = 4;
// The read answer starts with the length the chip actually returned, which store_results checks
// before taking the value.
constexpr ReturnField READ_DBG_MEMORY_ANSWER[] = {{"length", 1}, {"value", 4}};

// The BLE register commands address a 16-bit offset, or a full 32-bit address with is_tibro;
// their answers echo it.
constexpr ReturnField REG_READ_OFFSET_ANSWER[] = {{"reg_offset", 2}, {"value", 4}};
constexpr ReturnField REG_READ_ADDRESS_ANSWER[] = {{"address", 4}, {"value", 4}};
constexpr ReturnField REG_WRITE_OFFSET_ANSWER[] = {{"reg_offset", 2}};
constexpr ReturnField REG_WRITE_ADDRESS_ANSWER[] = {{"address", 4}};

// The address width in bytes and the answer layouts for one addressing form. OFFSET_FORM sends a
// 2-byte offset and expects reg_offset back; TIBRO_FORM sends a 4-byte address and expects address
// back.
struct RegisterForm {
  size_t addr_width;
  AnswerLayout read_answer;
  AnswerLayout write_answer;
};
constexpr RegisterForm OFFSET_FORM{2, REG_READ_OFFSET_ANSWER, REG_WRITE_OFFSET_ANSWER};
constexpr RegisterForm TIBRO_FORM{4, REG_READ_ADDRESS_ANSWER, REG_WRITE_ADDRESS_ANSWER};

const RegisterForm& register_form(bool is_tibro) { return is_tibro ? TIBRO_FORM : OFFSET_FORM; }

// Both PMU/radio register commands answer with the block, the address and the value.
constexpr ReturnField PMU_ANSWER[] = {{"block", 4}, {"addr", 4}, {"value", 4}};

// The flag travels as one byte: 1 when is_pmu is set, 0 otherwise.
int64_t pmu_flag(bool is_pmu) { return is_pmu ? 1 : 0; }

}  // namespace

HciReadMemory::HciReadMemory(int64_t addr)
    : CompleteEventCommand(OPCodes::MEMORY_READ_OPCODE, READ_MEMORY_ANSWER), addr(addr) {}

std::vector<Field> HciReadMemory::params() const { return {{"addr", 4, addr}}; }

void HciReadMemory::store_results(const ReturnValues& values) {
  memory_val = static_cast<uint32_t>(values["value"]);
}

HciReadDbgMemory::HciReadDbgMemory(int64_t addr)
    : CompleteEventCommand(OPCodes::HCI_DBG_RD_MEM_CMD_OPCODE, READ_DBG_MEMORY_ANSWER),
      addr(addr) {}

std::vector<Field> HciReadDbgMemory::params() const {
  return {{"addr", 4, addr}, {"data_type", 1, DBG_MEM_DATA_TYPE}, {"length", 1, DBG_MEM_WORD_LEN}};
}

void HciReadDbgMemory::store_results(const ReturnValues& values) {
  // Any other length means the chip did not return one whole word.
  if (values["length"] != DBG_MEM_WORD_LEN) return;
  // On a shorter or longer answer, memory_val keeps whatever it held before this call.
  memory_val = static_cast<uint32_t>(values["value"]);
}

HciWriteDbgMemory::HciWriteDbgMemory(int64_t addr, int64_t data)
    : CompleteEventCommand(OPCodes::HCI_DBG_WR_MEM_CMD_OPCODE),
      addr(addr),
      data(data) {}

// The write sends the same address, data_type and length as the read, followed by the 4-byte word.
std::vector<Field> HciWriteDbgMemory::params() const {
  return {{"addr", 4, addr},
          {"data_type", 1, DBG_MEM_DATA_TYPE},
          {"length", 1, DBG_MEM_WORD_LEN},
          {"data", 4, data}};
}

HciDbgRegRead::HciDbgRegRead(int64_t reg_addr, bool is_tibro)
    : CompleteEventCommand(OPCodes::HCI_DBG_BLE_REG_RD_CMD_OPCODE,
                           register_form(is_tibro).read_answer),
      reg_addr(reg_addr),
      is_tibro(is_tibro) {}

std::vector<Field> HciDbgRegRead::params() const {
  return {{"reg_addr", register_form(is_tibro).addr_width, reg_addr}};
}

void HciDbgRegRead::store_results(const ReturnValues& values) {
  // Only the value is kept; the echoed offset or address is parsed by the layout and dropped.
  reg_data = static_cast<uint32_t>(values["value"]);
}

HciDbgRegWrite::HciDbgRegWrite(int64_t reg_addr, int64_t reg_data, bool is_tibro)
    : CompleteEventCommand(OPCodes::HCI_DBG_BLE_REG_WR_CMD_OPCODE,
                           register_form(is_tibro).write_answer),
      reg_addr(reg_addr),
      reg_data(reg_data),
      is_tibro(is_tibro) {}

std::vector<Field> HciDbgRegWrite::params() const {
  return {{"reg_addr", register_form(is_tibro).addr_width, reg_addr}, {"reg_data", 4, reg_data}};
}

HciReadPmuReg::HciReadPmuReg(int64_t block, int64_t addr, bool is_pmu)
    : CompleteEventCommand(OPCodes::HCI_RD_PMU_RADIO_REG_CMD_OPCODE, PMU_ANSWER),
      block(block),
      addr(addr),
      is_pmu(is_pmu) {}

std::vector<Field> HciReadPmuReg::params() const {
  return {{"block", 4, block}, {"addr", 4, addr}, {"is_pmu", 1, pmu_flag(is_pmu)}};
}

void HciReadPmuReg::store_results(const ReturnValues& values) {
  reg_data = static_cast<uint32_t>(values["value"]);
}

// Expects the same block, address and value answer as the read.
HciWritePmuReg::HciWritePmuReg(int64_t block, int64_t addr, int64_t reg_data, bool is_pmu)
    : CompleteEventCommand(OPCodes::HCI_WR_PMU_RADIO_REG_CMD_OPCODE, PMU_ANSWER),
      block(block),
      addr(addr),
      reg_data(reg_data),
      is_pmu(is_pmu) {}

std::vector<Field> HciWritePmuReg::params() const {
  return {{"block", 4, block},
          {"addr", 4, addr},
          {"reg_data", 4, reg_data},
          {"is_pmu", 1, pmu_flag(is_pmu)}};
}
