#pragma once
// The virtual chip's journal as short readable lines ("reset", "mem[0x50003010]=0x1",
// "tx_test ch=5 len=255 type=0 phy=1"), so a test compares whole exchange sequences and a
// failure shows exactly which command differs.
#include <cstdint>
#include <string>
#include <vector>

#include "chipsim/virtual_chip.h"
#include "quorvel_hw/co_bt_defines.h"

namespace radio_test {

std::string describe(const chipsim::JournalEntry& entry);
std::vector<std::string> describe(const std::vector<chipsim::JournalEntry>& entries);

// What a family's chip reset sends: the HCI Reset and its register writes.
std::vector<std::string> reset_lines(ChipFamily family);

std::string hex(uint64_t value);
std::string mem_write(uint32_t addr, uint64_t value);  // debug memory write
std::string reg_write(uint32_t addr, uint64_t value);  // 32-bit address register write
std::string ble_write(uint32_t offset, uint64_t value);  // 16-bit offset register write

inline constexpr uint32_t LC_RFT_CTRL0 = 0x401200CC;
inline constexpr uint32_t RFTESTCNTL = 0xD0;
inline constexpr uint32_t TX_PKT_COUNT = 0xD4;

// Concatenation, for building expected sequences from pieces.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace radio_test
