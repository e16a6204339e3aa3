/*
 * Implements the client session: greeting() marks the wanted options ASKED and offers them;
 * receive() runs bytes through the Telnet decoder, answers each option command, checks the
 * server's COM port confirmations and turns decoder anomalies into notes. The far port's settings
 * go out when the server accepts the COM port option. Each option byte indexes its own state, kept
 * separately for our side and the server's side.
 */
#include "io_inf/rfc2217_session.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using namespace telnet;

// COM port option commands, client to server; the server answers each with the code plus 100.
constexpr uint8_t SET_BAUDRATE = 1;
constexpr uint8_t SET_DATASIZE = 2;
constexpr uint8_t SET_PARITY = 3;
constexpr uint8_t SET_STOPSIZE = 4;
constexpr uint8_t SET_CONTROL = 5;
constexpr uint8_t PURGE_DATA = 12;
constexpr uint8_t SERVER_OFFSET = 100;

constexpr uint8_t DATASIZE_8 = 8;
constexpr uint8_t PARITY_NONE = 1;
constexpr uint8_t STOPSIZE_1 = 1;
constexpr uint8_t CONTROL_NONE = 1;
constexpr uint8_t CONTROL_HARDWARE = 3;
constexpr uint8_t PURGE_BOTH = 3;

// Options we perform and options we want the server to perform; every other one is refused.
constexpr std::array<uint8_t, 3> LOCAL_OPTIONS{OPT_BINARY, OPT_SUPPRESS_GO_AHEAD, OPT_COM_PORT};
constexpr std::array<uint8_t, 2> REMOTE_OPTIONS{OPT_BINARY, OPT_SUPPRESS_GO_AHEAD};

template <size_t N>
bool among(const std::array<uint8_t, N>& options, uint8_t option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

// Example: 115200 is 0x0001C200 and becomes 00 01 C2 00.
Bytes big_endian(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// Reads four bytes starting at `at`; the caller must make sure they are there.
uint32_t from_big_endian(const Bytes& payload, size_t at) {
  uint32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) value = (value << 8) | payload[i];
  return value;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The server's COM port commands and the length of their values; the signature (100) is text of
// any length.
constexpr uint8_t FIRST_SERVER_COMMAND = 101;
// Indexed by command minus 101, so the twelve entries cover 101 to 112.
constexpr std::array<uint8_t, 12> SERVER_VALUE_LENGTH{
    4,     // 101 SET-BAUDRATE
    1, 1, 1, 1,  // 102-105 SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL
    1, 1,  // 106-107 NOTIFY-LINESTATE, NOTIFY-MODEMSTATE
    0, 0,  // 108-109 FLOWCONTROL-SUSPEND, FLOWCONTROL-RESUME
    1, 1,  // 110-111 SET-LINESTATE-MASK, SET-MODEMSTATE-MASK
    1,     // 112 PURGE-DATA
};

// Tells the decoder how many bytes a server COM port subnegotiation holds: the command byte plus
// its value, e.g. 5 for 101 and 1 for 108. Other options, the signature (100) and unknown codes
// give 0.
size_t com_port_payload(uint8_t option, uint8_t command) {
  if (option != OPT_COM_PORT || command < FIRST_SERVER_COMMAND ||
      command >= FIRST_SERVER_COMMAND + SERVER_VALUE_LENGTH.size())
    return 0;
  return 1 + SERVER_VALUE_LENGTH[command - FIRST_SERVER_COMMAND];
}

}  // namespace

Rfc2217Session::Rfc2217Session(ComPortSettings settings) : settings_(settings), decoder_(com_port_payload) {}

Bytes Rfc2217Session::greeting() {
  Bytes out;
  for (uint8_t option : LOCAL_OPTIONS) {
    // ASKED, so the server's DO that answers this WILL is not answered with a second WILL.
    options_[option].local = Side::ASKED;
    append(out, option_command(WILL, option));
  }
  for (uint8_t option : REMOTE_OPTIONS) {
    options_[option].remote = Side::ASKED;
    append(out, option_command(DO, option));
  }
  return out;
}

Bytes Rfc2217Session::receive(const uint8_t* bytes, size_t size, Bytes& replies) {
  Received received;
  decoder_.feed(bytes, size, received);
  // Any command or subnegotiation counts, including one that is refused.
  if (!received.commands.empty() || !received.subnegotiations.empty()) server_negotiated_ = true;
  // All commands of this batch are handled before its subnegotiations; replies are appended to
  // whatever `replies` already holds.
  for (const OptionCommand& command : received.commands) on_command(command, replies);
  for (const Subnegotiation& sub : received.subnegotiations) on_subnegotiation(sub);
  for (size_t i = 0; i < received.unclosed_subnegotiations; ++i)
    note("the server did not close a Telnet subnegotiation (no IAC SE after its value); it is ended there "
         "and the data after it goes on");
  for (size_t i = 0; i < received.dropped_subnegotiations; ++i)
    note("dropped a Telnet subnegotiation longer than " + std::to_string(MAX_SUBNEGOTIATION) +
         " bytes (never closed?); the data after it goes on");
  return std::move(received.data);
}

std::vector<std::string> Rfc2217Session::take_notes() { return std::exchange(notes_, {}); }

void Rfc2217Session::on_command(const OptionCommand& command, Bytes& replies) {
  // DO and DONT concern what we perform, WILL and WONT what the server performs.
  const bool enable = command.verb == WILL || command.verb == DO;
  if (command.verb == DO || command.verb == DONT)
    on_local_request(command.option, enable, replies);
  else
    on_remote_offer(command.option, enable, replies);
}

// DO / DONT: the server asks us to perform an option or to stop. Answers go out only when our
// state changes, so two peers never echo each other forever.
void Rfc2217Session::on_local_request(uint8_t option, bool enable, Bytes& replies) {
  Side& side = options_[option].local;
  if (enable && among(LOCAL_OPTIONS, option)) {
    // Already on: no reply, which ends the echo between peers.
    if (side == Side::ON) return;
    // From ASKED the DO answers our own WILL and needs no reply; from OFF it is the server's
    // request, and we agree with WILL.
    if (side == Side::OFF) append(replies, option_command(WILL, option));
    side = Side::ON;
    // The far port's settings follow in the same replies, each time the option turns on.
    if (option == OPT_COM_PORT) append(replies, com_port_settings());
    return;
  }
  if (enable) {
    // An option we do not perform is refused every time it is asked for, with no state change.
    append(replies, option_command(WONT, option));
    return;
  }
  if (side == Side::OFF) return;
  if (option == OPT_COM_PORT)
    note("the server refused COM port control (RFC 2217): the far port's baud rate and flow control are not set");
  // A DONT answering our ASKED WILL ends the option with no reply; only an option that was on is
  // confirmed with WONT.
  if (side == Side::ON) append(replies, option_command(WONT, option));
  side = Side::OFF;
}

// WILL / WONT: the server offers to perform an option or stops.
void Rfc2217Session::on_remote_offer(uint8_t option, bool enable, Bytes& replies) {
  Side& side = options_[option].remote;
  if (enable && among(REMOTE_OPTIONS, option)) {
    // Only an offer we did not ask for gets DO; from ASKED or ON the WILL needs no reply.
    if (side == Side::OFF) append(replies, option_command(DO, option));
    side = Side::ON;
    return;
  }
  if (enable) {
    append(replies, option_command(DONT, option));
    return;
  }
  // As on our side: WONT answers an option that was on; an ASKED one just falls to OFF.
  if (side == Side::ON) append(replies, option_command(DONT, option));
  side = Side::OFF;
}

Bytes Rfc2217Session::purge_request() const {
  if (!com_port_accepted()) return {};
  return subnegotiation(OPT_COM_PORT, {PURGE_DATA, PURGE_BOTH});
}

// Five subnegotiations: the baud rate as four big-endian bytes, 8 data bits, no parity, one stop
// bit, then hardware or no flow control.
Bytes Rfc2217Session::com_port_settings() const {
  Bytes out;
  Bytes baud{SET_BAUDRATE};
  append(baud, big_endian(settings_.baudrate));
  append(out, subnegotiation(OPT_COM_PORT, baud));
  append(out, subnegotiation(OPT_COM_PORT, {SET_DATASIZE, DATASIZE_8}));
  append(out, subnegotiation(OPT_COM_PORT, {SET_PARITY, PARITY_NONE}));
  append(out, subnegotiation(OPT_COM_PORT, {SET_STOPSIZE, STOPSIZE_1}));
  append(out, subnegotiation(OPT_COM_PORT, {SET_CONTROL, settings_.cts_rts ? CONTROL_HARDWARE : CONTROL_NONE}));
  return out;
}

// The server confirms each setting with the value it applied; a different one is worth a word.
void Rfc2217Session::on_subnegotiation(const Subnegotiation& sub) {
  // Only COM port confirmations with a code are checked; every other subnegotiation is ignored.
  if (sub.option != OPT_COM_PORT || sub.payload.empty()) return;
  const uint8_t code = sub.payload[0];
  // A size of at least five guards the four-byte read from offset 1; of all the codes, only 101
  // and 105 are compared.
  if (code == SERVER_OFFSET + SET_BAUDRATE && sub.payload.size() >= 5) {
    const uint32_t applied = from_big_endian(sub.payload, 1);
    if (applied != settings_.baudrate)
      note("the far port runs at " + std::to_string(applied) + " baud, not the " + std::to_string(settings_.baudrate) +
           " asked for");
  } else if (code == SERVER_OFFSET + SET_CONTROL && sub.payload.size() >= 2) {
    const uint8_t wanted = settings_.cts_rts ? CONTROL_HARDWARE : CONTROL_NONE;
    // The note quotes the server's numeric answer, e.g. 1 when 3 (hardware) was asked for.
    if (sub.payload[1] != wanted)
      note(std::string("the far port did not take ") + (settings_.cts_rts ? "RTS/CTS" : "no") + " flow control (it answered " +
           std::to_string(sub.payload[1]) + ")");
  }
}
