// Feeds arbitrary byte chunks, arrival times and timer firings to the framer and checks that
// every packet it gives is well formed and that no byte is invented.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io_inf/hci_framer.h"

namespace {

constexpr std::chrono::milliseconds READ_TIMEOUT{100};

void check(bool condition) {
  if (!condition) std::abort();
}

void check_packet(const Bytes& packet) {
  check(packet.size() >= 3);
  check(packet.size() <= 3u + packet[2]);
}

}  // namespace

// Input: a series of commands. Each starts with a control byte: its low 2 bits choose the
// action (feed a chunk, fire the timer, reset), the rest how far the clock moves (in 8 ms steps).
// A feed takes a length byte and that many data bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HciFramer framer(READ_TIMEOUT);
  auto now = HciFramer::Clock::time_point{} + std::chrono::hours(1);
  size_t fed = 0, emitted = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    now += std::chrono::milliseconds(8 * (control >> 2));
    switch (control & 3) {
      case 0:
      case 1: {
        if (at >= size) break;
        const size_t wanted = data[at++];
        const size_t length = std::min(wanted, size - at);
        for (const Bytes& packet : framer.feed(data + at, length, now)) {
          check_packet(packet);
          emitted += packet.size();
        }
        fed += length;
        at += length;
        break;
      }
      case 2:
        if (auto packet = framer.expire(now)) {
          check_packet(*packet);
          emitted += packet->size();
        }
        break;
      default:
        framer.reset();
        break;
    }
    check(emitted <= fed);
    if (auto deadline = framer.deadline()) check(*deadline <= now + READ_TIMEOUT);
    check(framer.idle() == !framer.deadline());
  }
  return 0;
}
