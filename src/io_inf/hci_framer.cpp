/*
 * Frames bytes one call at a time: feed first applies any passed deadline through expire, then
 * repeats take until every byte is used. Each header byte is consumed alone and pushes the
 * deadline one read time-out past its arrival. Parameter bytes are copied in bulk without touching
 * the deadline, so they share the time-out set by the length byte. finish_packet emits the packet
 * and resets.
 */
#include "io_inf/hci_framer.h"

#include <algorithm>

HciFramer::HciFramer(Clock::duration read_timeout) : read_timeout_(read_timeout) {
  packet_.reserve(HEADER_SIZE + 255);
}

std::vector<Bytes> HciFramer::feed(const uint8_t* data, size_t size, Clock::time_point now) {
  std::vector<Bytes> out;
  if (auto late = expire(now)) out.push_back(std::move(*late));
  size_t used = 0;
  while (used < size) used += take(data + used, size - used, now, out);
  return out;
}

size_t HciFramer::take(const uint8_t* data, size_t size, Clock::time_point now,
                       std::vector<Bytes>& out) {
  if (stage_ == Stage::PARAMETERS) {
    // Takes only the bytes still missing; e.g. with length 5 and 2 parameters held, 3 are taken
    // and the rest begin the next packet.
    const size_t count = std::min(size, packet_size_ - packet_.size());
    packet_.insert(packet_.end(), data, data + count);
    if (packet_.size() == packet_size_) finish_packet(out);
    return count;
  }
  packet_.push_back(data[0]);
  deadline_ = now + read_timeout_;
  switch (stage_) {
    case Stage::INDICATOR:
      stage_ = Stage::EVENT_CODE;
      break;
    case Stage::EVENT_CODE:
      stage_ = Stage::LENGTH;
      break;
    default:
      // A length of zero finishes the packet at once, e.g. 04 0E 00 is emitted as three bytes.
      packet_size_ = HEADER_SIZE + data[0];
      stage_ = Stage::PARAMETERS;
      if (packet_size_ == HEADER_SIZE) finish_packet(out);
      break;
  }
  return 1;
}

void HciFramer::finish_packet(std::vector<Bytes>& out) {
  out.push_back(packet_);
  reset();
}

std::optional<Bytes> HciFramer::expire(Clock::time_point now) {
  if (stage_ == Stage::INDICATOR || now < deadline_) return std::nullopt;
  std::optional<Bytes> short_packet;
  if (stage_ == Stage::PARAMETERS) short_packet = packet_;
  reset();
  return short_packet;
}

std::optional<HciFramer::Clock::time_point> HciFramer::deadline() const {
  if (stage_ == Stage::INDICATOR) return std::nullopt;
  return deadline_;
}

void HciFramer::reset() {
  stage_ = Stage::INDICATOR;
  packet_.clear();
  packet_size_ = 0;
}
