/*
 * Decodes a Telnet byte stream and builds Telnet bytes for sending. Decoder::feed passes each byte
 * to take, a state machine whose state_, verb_ and sub_ persist between calls. A command or
 * subnegotiation split across two chunks is therefore completed by the next feed. Results are
 * appended to the caller's Received. escape, option_command and subnegotiation build outgoing
 * bytes, doubling 0xFF wherever it appears in a payload.
 */
#include "io_inf/telnet_codec.h"

namespace telnet {

void Decoder::feed(const uint8_t* bytes, size_t size, Received& out) {
  for (size_t i = 0; i < size; ++i) take(bytes[i], out);
}

void Decoder::take(uint8_t byte, Received& out) {
  switch (state_) {
    case State::DATA:
      if (byte == IAC)
        state_ = State::COMMAND;
      else
        out.data.push_back(byte);
      return;
    case State::COMMAND:
      if (byte == IAC) {
        out.data.push_back(IAC);
        state_ = State::DATA;
      } else if (byte >= WILL && byte <= DONT) {
        verb_ = byte;
        state_ = State::OPTION;
      } else {
        // Any other command byte simply ends the command; only SB opens a subnegotiation, whose
        // next byte is taken as its option.
        state_ = byte == SB ? State::SUB_OPTION : State::DATA;
      }
      return;
    case State::OPTION:
      out.commands.push_back({verb_, byte});
      state_ = State::DATA;
      return;
    case State::SUB_OPTION:
      sub_ = Subnegotiation{byte, {}};
      state_ = State::SUB_DATA;
      return;
    case State::SUB_DATA:
      if (byte == IAC) {
        state_ = State::SUB_COMMAND;
      } else if (past_its_end(byte)) {
        ++out.unclosed_subnegotiations;
        sub_ = {};
        state_ = State::DATA;
        out.data.push_back(byte);
      } else {
        take_sub_payload(byte, out);
      }
      return;
    case State::SUB_COMMAND:
      if (byte == IAC) {
        state_ = State::SUB_DATA;
        // IAC IAC inside a subnegotiation stands for one literal 0xFF in the payload.
        take_sub_payload(IAC, out);
        return;
      }
      if (byte == SE) {
        out.subnegotiations.push_back(std::move(sub_));
        state_ = State::DATA;
        return;
      }
      // An unterminated subnegotiation: dropped, and the byte read as the command it starts.
      state_ = State::COMMAND;
      take(byte, out);
      return;
  }
}

bool Decoder::past_its_end(uint8_t) const {
  if (!fixed_payload_ || sub_.payload.empty()) return false;
  const size_t fixed = fixed_payload_(sub_.option, sub_.payload[0]);
  // If fixed_payload_ gives 4 for this option and first byte, a fifth non-IAC byte is past the
  // end; a result of 0 never ends it early.
  return fixed > 0 && sub_.payload.size() >= fixed;
}

void Decoder::take_sub_payload(uint8_t byte, Received& out) {
  // At MAX_SUBNEGOTIATION bytes, the next payload byte abandons the subnegotiation and is
  // delivered as data instead.
  if (sub_.payload.size() < MAX_SUBNEGOTIATION) {
    sub_.payload.push_back(byte);
    return;
  }
  ++out.dropped_subnegotiations;
  sub_ = {};
  state_ = State::DATA;
  out.data.push_back(byte);
}

Bytes escape(const Bytes& data) {
  Bytes out;
  // Reserves room for two doubled bytes; more doubling only makes the vector grow.
  out.reserve(data.size() + 2);
  for (uint8_t byte : data) {
    out.push_back(byte);
    if (byte == IAC) out.push_back(IAC);
  }
  return out;
}

Bytes option_command(uint8_t verb, uint8_t option) { return {IAC, verb, option}; }

Bytes subnegotiation(uint8_t option, const Bytes& payload) {
  Bytes out{IAC, SB, option};
  const Bytes escaped = escape(payload);
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

}  // namespace telnet
