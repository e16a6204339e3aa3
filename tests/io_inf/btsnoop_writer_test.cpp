/*
 * `BtsnoopWriter's capture files are read back with a small big-endian parser in this test, and
 * their header and each record's lengths, flags, drops and timestamps are checked. One case
 * records a real reset exchange and a raw write over a pseudo-terminal link; the others test
 * flags_for alone, reading a file while its writer is still open, and a file that cannot be
 * created. Each test writes into its own temporary folder made in SetUp and removed in TearDown.`
 */
#include "io_inf/btsnoop_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "co_hci/co_opcodes.h"
#include "co_hci/hci_pkt.h"
#include "io_inf/hci_uart_worker.h"
#include "support/pty_peer.h"

namespace {

// `The fields are in file order, each read big-endian by parse().`
struct Record {
  uint32_t original_length, included_length, flags, drops;
  int64_t timestamp_us;
  Bytes data;
};

struct Capture {
  std::string magic;
  uint32_t version = 0, datalink = 0;
  std::vector<Record> records;
};

// `Reads width bytes big-endian from at and moves at past them. For example, 00 00 03 EA with
// width 4 gives 1002. bytes.at throws std::out_of_range rather than reading past the end.`
uint64_t get_be(const Bytes& bytes, size_t& at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | bytes.at(at++);
  return value;
}

// `The file starts with an 8-byte magic, then a 4-byte version and a 4-byte datalink. After that
// come records, each with four 4-byte fields and an 8-byte timestamp (24 bytes), followed by
// included_length bytes of data, until the file ends.`
Capture parse(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  Capture capture;
  size_t at = 8;
  capture.magic.assign(bytes.begin(), bytes.begin() + 8);
  capture.version = uint32_t(get_be(bytes, at, 4));
  capture.datalink = uint32_t(get_be(bytes, at, 4));
  while (at < bytes.size()) {
    Record record{};
    record.original_length = uint32_t(get_be(bytes, at, 4));
    record.included_length = uint32_t(get_be(bytes, at, 4));
    record.flags = uint32_t(get_be(bytes, at, 4));
    record.drops = uint32_t(get_be(bytes, at, 4));
    record.timestamp_us = int64_t(get_be(bytes, at, 8));
    record.data.assign(bytes.begin() + long(at), bytes.begin() + long(at + record.included_length));
    at += record.included_length;
    capture.records.push_back(record);
  }
  return capture;
}

// `This is the current Unix time in microseconds plus EPOCH_OFFSET_US, the scale the test expects
// of record timestamps, so before and after can bracket them.`
int64_t btsnoop_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count() + BtsnoopWriter::EPOCH_OFFSET_US;
}

class BtsnoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `The process id and the test name keep parallel runs and separate tests out of each other's
    // files.`
    folder_ = std::filesystem::temp_directory_path() /
              ("sondel-btsnoop-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string file(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

TEST_F(BtsnoopTest, ExchangeOverTheLinkIsCapturedInOrder) {
  PtyPeer peer;
  const Bytes answer = complete_event(OPCodes::HCI_RESET);
  peer.answer(OPCodes::HCI_RESET, answer);
  const int64_t before = btsnoop_now_us();
  {
    TransportTimings timings;
    timings.open_settle_s = 0;
    HciUartWorker worker(peer.path(), 115200, false, timings);
    worker.set_btsnoop(BtsnoopWriter::create(file("link.btsnoop")));
    worker.start();
    HciReset reset;
    worker.execute_hci_task(&reset, 2.0, 0, 0);
    worker.write_cmd({0x01, 0x0F, 0xF8, 0x01, 0x03});
  }
  const int64_t after = btsnoop_now_us();

  const Capture capture = parse(file("link.btsnoop"));
  EXPECT_EQ(capture.magic, std::string("btsnoop\0", 8));
  EXPECT_EQ(capture.version, 1u);
  EXPECT_EQ(capture.datalink, 1002u);
  ASSERT_EQ(capture.records.size(), 3u);
  const std::vector<Bytes> data{{0x01, 0x03, 0x0C, 0x00}, answer, {0x01, 0x0F, 0xF8, 0x01, 0x03}};
  // `Records are the sent reset command (2), the received answer (3) and the raw write (2).`
  const std::vector<uint32_t> flags{2, 3, 2};
  for (size_t i = 0; i < capture.records.size(); ++i) {
    const Record& record = capture.records[i];
    EXPECT_EQ(record.data, data[i]) << i;
    EXPECT_EQ(record.flags, flags[i]) << i;
    EXPECT_EQ(record.original_length, data[i].size()) << i;
    EXPECT_EQ(record.drops, 0u) << i;
    EXPECT_GE(record.timestamp_us, before) << i;
    EXPECT_LE(record.timestamp_us, after) << i;
    if (i > 0) {
      EXPECT_GE(record.timestamp_us, capture.records[i - 1].timestamp_us) << i;
    }
  }
}

// `Going by these values, bit 0 marks a received packet and bit 1 a command or event. ACL sent
// gives 0, an event received gives 3, and an unknown indicator or an empty packet received gives
// 1.`
TEST_F(BtsnoopTest, FlagsTellDirectionAndPacketType) {
  using D = BtsnoopWriter::Direction;
  EXPECT_EQ(BtsnoopWriter::flags_for({0x01, 0x03, 0x0C, 0x00}, D::SENT), 2u);
  EXPECT_EQ(BtsnoopWriter::flags_for({0x02, 0x00}, D::SENT), 0u);
  EXPECT_EQ(BtsnoopWriter::flags_for({0x04, 0x0E, 0x00}, D::RECEIVED), 3u);
  EXPECT_EQ(BtsnoopWriter::flags_for({0xFF, 0x04}, D::RECEIVED), 1u);
  EXPECT_EQ(BtsnoopWriter::flags_for({}, D::RECEIVED), 1u);
}

TEST_F(BtsnoopTest, RecordsAreOnDiskAsSoonAsWritten) {
  auto writer = BtsnoopWriter::create(file("live.btsnoop"));
  writer->record({0x04, 0x0E, 0x00}, BtsnoopWriter::Direction::RECEIVED);
  // Read while the writer is still open, as after a crash.
  EXPECT_EQ(parse(file("live.btsnoop")).records.size(), 1u);
}

// `A missing parent folder must throw std::runtime_error whose message holds both the path and the
// system's reason.`
TEST_F(BtsnoopTest, UncreatableFileIsAClearError) {
  const std::string path = file("missing-folder/capture.btsnoop");
  try {
    BtsnoopWriter::create(path);
    FAIL() << "created " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace
