/*
 * Writes a btsnoop capture. create opens the file, writes the 16-byte header of magic, version and
 * datalink type, and hands back a shared writer. Each call to record then appends a 24-byte
 * big-endian record header and the packet bytes, flushing at once. Packets carry their H4 type
 * byte first, which decides the command-or-event flag.
 */
#include "io_inf/btsnoop_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr char MAGIC[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
constexpr uint8_t INDICATOR_COMMAND = 0x01;
constexpr uint8_t INDICATOR_EVENT = 0x04;
constexpr uint32_t FLAG_RECEIVED = 1;
constexpr uint32_t FLAG_COMMAND_OR_EVENT = 2;

// Writes the low `width` bytes of value, most significant first: 1002 over 4 bytes gives 00 00 03
// EA.
void put_be(Bytes& out, uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::shared_ptr<BtsnoopWriter> BtsnoopWriter::create(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    throw std::runtime_error("Cannot create btsnoop file '" + path + "': " + std::strerror(errno));
  Bytes header(MAGIC, MAGIC + sizeof MAGIC);
  put_be(header, VERSION, 4);
  put_be(header, DATALINK_H4, 4);
  const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                       std::fflush(file) == 0;
  if (!written) {
    // errno is saved before fclose, which may change it.
    const int error = errno;
    std::fclose(file);
    throw std::runtime_error("Cannot write btsnoop file '" + path + "': " + std::strerror(error));
  }
  // make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<BtsnoopWriter>(new BtsnoopWriter(file, path));
}

BtsnoopWriter::~BtsnoopWriter() { std::fclose(file_); }

uint32_t BtsnoopWriter::flags_for(const Bytes& packet, Direction direction) {
  const bool received = direction == Direction::RECEIVED;
  const uint8_t typed_indicator = received ? INDICATOR_EVENT : INDICATOR_COMMAND;
  // A received packet starting 0x04 gets flags 3, a sent one starting 0x01 gets 2, and a sent one
  // starting 0x02 gets 0; an empty packet keeps only the direction bit.
  const bool typed = !packet.empty() && packet[0] == typed_indicator;
  return (received ? FLAG_RECEIVED : 0) | (typed ? FLAG_COMMAND_OR_EVENT : 0);
}

void BtsnoopWriter::record(const Bytes& packet, Direction direction,
                           std::chrono::system_clock::time_point when) {
  const int64_t unix_us =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  // The record is built before the lock is taken, so only the write itself is serialised between
  // threads.
  Bytes entry;
  entry.reserve(24 + packet.size());
  put_be(entry, packet.size(), 4);  // original length
  put_be(entry, packet.size(), 4);  // included length
  put_be(entry, flags_for(packet, direction), 4);
  put_be(entry, 0, 4);  // cumulative drops
  put_be(entry, static_cast<uint64_t>(unix_us + EPOCH_OFFSET_US), 8);
  entry.insert(entry.end(), packet.begin(), packet.end());
  std::lock_guard lock(mutex_);
  // A capture that cannot be written must not disturb the link it observes.
  std::fwrite(entry.data(), 1, entry.size(), file_);
  std::fflush(file_);
}
