#pragma once
// Builders shared by the command packet tests: hex text to bytes, and deferred construction so
// each table row gets a fresh command object.
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "co_hci/hci_command.h"

namespace hci_test {

// "01 03 0C 00" -> bytes.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

// Bytes -> "01 03 0C 00", so a failed comparison reads like the tables.
inline std::string hex_text(const Bytes& bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0F];
  }
  return out;
}

using CommandFactory = std::function<std::unique_ptr<HciCommand>()>;

template <class Command, class... Args>
CommandFactory make(Args... args) {
  return [=] { return std::make_unique<Command>(args...); };
}

}  // namespace hci_test
