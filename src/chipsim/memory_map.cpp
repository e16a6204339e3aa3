/*
 * Looks addresses up in two tables: bound registers win, plain words come next, and any other
 * address reads as zero.
 */
#include "chipsim/memory_map.h"

#include <utility>

namespace chipsim {

// Rebinding replaces the earlier register. A bound address hides any word already stored there,
// because reads and writes check registers first.
void MemoryMap::bind(uint32_t addr, Register reg) { registers_[addr] = std::move(reg); }

uint32_t MemoryMap::read(uint32_t addr) const {
  if (auto reg = registers_.find(addr); reg != registers_.end()) return reg->second.read();
  auto word = words_.find(addr);
  return word == words_.end() ? 0 : word->second;
}

void MemoryMap::write(uint32_t addr, uint32_t value) {
  if (auto reg = registers_.find(addr); reg != registers_.end()) {
    // A register without a write function swallows the write. The value is not stored as a plain
    // word either.
    if (reg->second.write) reg->second.write(value);
    return;
  }
  words_[addr] = value;
}

}  // namespace chipsim
