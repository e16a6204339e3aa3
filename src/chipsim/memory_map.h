#pragma once
// The chip's 32-bit memory map: plain words that keep what is written, plus registers bound to
// the model that compute their value on read or act on write. Not thread-safe: the chip model
// serialises every call.
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace chipsim {

class MemoryMap {
 public:
  struct Register {
    std::function<uint32_t()> read;
    std::function<void(uint32_t)> write;  // empty: writes are ignored (a read-only register)
  };

  void bind(uint32_t addr, Register reg);
  uint32_t read(uint32_t addr) const;
  void write(uint32_t addr, uint32_t value);

 private:
  std::unordered_map<uint32_t, uint32_t> words_;
  std::unordered_map<uint32_t, Register> registers_;
};

}  // namespace chipsim
