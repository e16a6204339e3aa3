#pragma once
// The byte level of Telnet: splits what a Telnet peer sends into data, option commands
// (WILL, WONT, DO, DONT) and subnegotiations, and builds the same for sending, with 0xFF in data
// doubled. Other Telnet commands (NOP, GA, ...) carry nothing we use and are dropped. Free of Qt
// so it can be tested and fuzzed on its own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "co_hci/hci_command.h"

namespace telnet {

constexpr uint8_t IAC = 0xFF;
constexpr uint8_t DONT = 0xFE;
constexpr uint8_t DO = 0xFD;
constexpr uint8_t WONT = 0xFC;
constexpr uint8_t WILL = 0xFB;
constexpr uint8_t SB = 0xFA;
constexpr uint8_t SE = 0xF0;

constexpr uint8_t OPT_BINARY = 0;
constexpr uint8_t OPT_ECHO = 1;
constexpr uint8_t OPT_SUPPRESS_GO_AHEAD = 3;
constexpr uint8_t OPT_COM_PORT = 44;

// A subnegotiation longer than this is garbage, an unclosed one most likely: it is dropped and
// what follows is data again, so one bad message cannot swallow every later answer.
constexpr size_t MAX_SUBNEGOTIATION = 64;

struct OptionCommand {
  uint8_t verb;  // WILL, WONT, DO or DONT
  uint8_t option;
};

struct Subnegotiation {
  uint8_t option = 0;
  Bytes payload;  // unescaped
};

// What one chunk of received bytes held, each kind in arrival order.
struct Received {
  Bytes data;
  std::vector<OptionCommand> commands;
  std::vector<Subnegotiation> subnegotiations;
  size_t dropped_subnegotiations = 0;  // past MAX_SUBNEGOTIATION
  size_t unclosed_subnegotiations = 0;  // data came where IAC SE was due
};

// The payload length of a subnegotiation whose length its option fixes (its first payload byte
// included), or 0 when it may be of any length.
using FixedPayload = size_t (*)(uint8_t option, uint8_t first);

class Decoder {
 public:
  Decoder() = default;
  // A subnegotiation of a fixed length that is not closed where it ends is ended there, and what
  // follows is data: a short unclosed one would otherwise swallow the answer after it.
  explicit Decoder(FixedPayload fixed_payload) : fixed_payload_(fixed_payload) {}
  void feed(const uint8_t* bytes, size_t size, Received& out);
  void reset() { state_ = State::DATA; }

 private:
  enum class State { DATA, COMMAND, OPTION, SUB_OPTION, SUB_DATA, SUB_COMMAND };
  void take(uint8_t byte, Received& out);
  void take_sub_payload(uint8_t byte, Received& out);

  bool past_its_end(uint8_t byte) const;

  FixedPayload fixed_payload_ = nullptr;
  State state_ = State::DATA;
  uint8_t verb_ = 0;
  Subnegotiation sub_;
};

// Data with every 0xFF doubled.
Bytes escape(const Bytes& data);
Bytes option_command(uint8_t verb, uint8_t option);
Bytes subnegotiation(uint8_t option, const Bytes& payload);

}  // namespace telnet
