// Feeds arbitrary bytes from a Telnet / RFC 2217 server to the client session, once whole and
// once cut into chunks, and checks that the cut changes nothing, that no data byte is invented,
// that every reply is a well-formed Telnet command, and that whatever came before (an unclosed
// subnegotiation included), data sent afterwards still arrives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io_inf/rfc2217_session.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Ends whatever the input left open: an unclosed subnegotiation is dropped past its bound, and
// every other state takes a zero byte back to data.
Bytes recovery() { return Bytes(telnet::MAX_SUBNEGOTIATION + 3, 0x00); }
const Bytes MARKER{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};

struct Outcome {
  Bytes data, replies;
  size_t notes = 0;
};

Outcome run(const uint8_t* data, size_t size, size_t chunk) {
  Rfc2217Session session({460800, true});
  session.greeting();
  Outcome outcome;
  for (size_t at = 0; at < size; at += chunk) {
    const size_t length = std::min(chunk, size - at);
    const Bytes got = session.receive(data + at, length, outcome.replies);
    outcome.data.insert(outcome.data.end(), got.begin(), got.end());
    outcome.notes += session.take_notes().size();
  }
  return outcome;
}

// Replies are option commands (IAC verb option) and COM port subnegotiations (IAC SB ... IAC SE).
void check_replies(const Bytes& replies) {
  size_t at = 0;
  while (at < replies.size()) {
    check(replies.size() - at >= 3 && replies[at] == telnet::IAC);
    if (replies[at + 1] != telnet::SB) {
      check(replies[at + 1] >= telnet::WILL && replies[at + 1] <= telnet::DONT);
      at += 3;
      continue;
    }
    check(replies[at + 2] == telnet::OPT_COM_PORT);
    at += 3;
    while (true) {
      check(at + 1 < replies.size());
      if (replies[at] == telnet::IAC) {
        check(replies[at + 1] == telnet::IAC || replies[at + 1] == telnet::SE);
        at += 2;
        if (replies[at - 1] == telnet::SE) break;
      } else {
        ++at;
      }
    }
  }
}

}  // namespace

// The first byte chooses the chunk size; the rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = size_t(data[0] % 16) + 1;
  const Outcome whole = run(data + 1, size - 1, size);
  const Outcome cut = run(data + 1, size - 1, chunk);
  check(whole.data == cut.data);
  check(whole.replies == cut.replies);
  check(whole.notes == cut.notes);
  check(whole.data.size() <= size - 1);
  check_replies(whole.replies);

  Rfc2217Session session({460800, true});
  session.greeting();
  Bytes replies;
  session.receive(data + 1, size - 1, replies);
  const Bytes tail = recovery();
  session.receive(tail.data(), tail.size(), replies);
  const Bytes after = session.receive(MARKER.data(), MARKER.size(), replies);
  check(after == MARKER);
  return 0;
}
