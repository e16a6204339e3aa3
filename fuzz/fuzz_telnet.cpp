// Feeds arbitrary bytes from a Telnet / RFC 2217 server to the client session, once whole and
// once cut into chunks, and checks that the cut changes nothing, that no data byte is invented
// and that every reply is a well-formed Telnet command.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io_inf/rfc2217_session.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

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
  return 0;
}
