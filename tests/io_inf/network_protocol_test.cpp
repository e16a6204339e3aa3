// Network port strings and the Telnet / RFC 2217 layer, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_test_helpers.h"
#include "io_inf/port_address.h"
#include "io_inf/rfc2217_session.h"
#include "io_inf/telnet_codec.h"

namespace {

using hci_test::hex;

// Turns the SerialError from parse_network_address into its message and returns an empty string
// when the text parses, so an address that is wrongly accepted fails the comparison against its
// expected reason.
std::string error_of(const std::string& port) {
  try {
    parse_network_address(port);
  } catch (const SerialError& e) {
    return e.what();
  }
  return "";
}

// Bounds 1 and 65535 are both accepted, the scheme is matched regardless of case, and an IPv6
// literal comes back without its brackets.
TEST(NetworkAddress, AcceptsHostNamesAndAddressLiteralsWithAPortNumber) {
  struct Case {
    std::string text;
    NetworkScheme scheme;
    std::string host;
    uint16_t port;
  };
  const std::vector<Case> cases{
      {"tcp://127.0.0.1:2000", NetworkScheme::RAW_TCP, "127.0.0.1", 2000},
      {"rfc2217://[::1]:1", NetworkScheme::RFC2217, "::1", 1},
      {"RFC2217://rf-box.lab.example:65535", NetworkScheme::RFC2217, "rf-box.lab.example", 65535},
      {"tcp://localhost:7000", NetworkScheme::RAW_TCP, "localhost", 7000},
  };
  for (const Case& c : cases) {
    const NetworkAddress address = parse_network_address(c.text);
    EXPECT_EQ(address.scheme, c.scheme) << c.text;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  for (const char* local : {"/dev/ttyUSB0", "COM3", "/tmp/chip link"}) EXPECT_FALSE(is_network_port(local)) << local;
  EXPECT_TRUE(is_network_port("udp://127.0.0.1:1"));
}

TEST(NetworkAddress, RejectsMalformedAddressesSayingWhatIsWrong) {
  // Each reason names the first fault found: "[::1]2000" is a missing port because no colon
  // follows the bracket, a port too long for any integer is still out of range, "-1" is not a
  // number, and 64 characters in one label is an invalid host while 254 in all hits the length
  // rule.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"udp://127.0.0.1:5000", "unknown scheme 'udp' (use tcp://HOST:PORT or rfc2217://HOST:PORT)"},
      {"://127.0.0.1:5000", "unknown scheme '' (use tcp://HOST:PORT or rfc2217://HOST:PORT)"},
      {"tcp://127.0.0.1", "missing port number (HOST:PORT)"},
      {"tcp://127.0.0.1:", "missing port number (HOST:PORT)"},
      {"tcp://127.0.0.1:0", "port 0 is out of range 1-65535"},
      {"tcp://127.0.0.1:65536", "port 65536 is out of range 1-65535"},
      {"tcp://127.0.0.1:99999999999999999999", "port 99999999999999999999 is out of range 1-65535"},
      {"tcp://127.0.0.1:20x", "port '20x' is not a number"},
      {"tcp://127.0.0.1:-1", "port '-1' is not a number"},
      {"tcp://:2000", "missing host name"},
      {"tcp://256.1.1.1:2000", "invalid IPv4 address '256.1.1.1'"},
      {"tcp://::1:2000", "an IPv6 address goes in brackets, as in tcp://[::1]:PORT"},
      {"tcp://[::g]:2000", "invalid IPv6 address '::g'"},
      {"tcp://[::1:2000", "missing ']' after the IPv6 address"},
      {"tcp://[::1]2000", "missing port number (HOST:PORT)"},
      {"tcp://-box:2000", "invalid host name '-box'"},
      {"tcp://a..b:2000", "invalid host name 'a..b'"},
      {"tcp://box;rm -rf:2000", "invalid host name 'box;rm -rf'"},
      {"tcp://" + std::string(64, 'a') + ":2000", "invalid host name '" + std::string(64, 'a') + "'"},
      {"tcp://" + std::string(254, 'a') + ":2000", "host name longer than 253 characters"},
  };
  for (const auto& [text, why] : cases) EXPECT_EQ(error_of(text), why) << text;
}

// All chunks of a case go through one decoder into one Received, so an IAC at the end of one chunk
// or an open subnegotiation carries over into the next.
TEST(Rfc2217Telnet, DecoderSeparatesDataCommandsAndSubnegotiations) {
  struct Case {
    std::vector<std::string> chunks;
    std::string data;
    size_t commands;
    size_t subnegotiations;
  };
  const std::vector<Case> cases{
      {{"01 ff ff 02"}, "01 ff 02", 0, 0},             // doubled 0xFF is one data byte
      {{"01 ff", "ff 02"}, "01 ff 02", 0, 0},           // ... also across chunks
      {{"ff f1 41 ff f9 42"}, "41 42", 0, 0},           // NOP and GA carry nothing
      {{"ff fb 03 ff", "fd 2c"}, "", 2, 0},             // WILL SGA, DO COM-PORT, split
      {{"ff fa 2c 65 00 ff ff 00 00 ff f0 43"}, "43", 0, 1},
      {{"ff fa 63 01 02 ff 44 45"}, "45", 0, 0},        // unterminated: dropped, 0x44 read as a command
      {{"ff f0 46"}, "46", 0, 0},                       // SE outside a subnegotiation
  };
  for (const Case& c : cases) {
    telnet::Decoder decoder;
    telnet::Received received;
    for (const std::string& chunk : c.chunks) {
      const Bytes bytes = hex(chunk);
      decoder.feed(bytes.data(), bytes.size(), received);
    }
    EXPECT_EQ(received.data, hex(c.data)) << c.chunks.front();
    EXPECT_EQ(received.commands.size(), c.commands) << c.chunks.front();
    EXPECT_EQ(received.subnegotiations.size(), c.subnegotiations) << c.chunks.front();
  }
  // Inside a subnegotiation a doubled 0xFF also becomes one byte, and the option byte is split off
  // from the payload.
  telnet::Decoder decoder;
  telnet::Received received;
  const Bytes sub = hex("ff fa 2c 65 00 ff ff 00 00 ff f0");
  decoder.feed(sub.data(), sub.size(), received);
  ASSERT_EQ(received.subnegotiations.size(), 1u);
  EXPECT_EQ(received.subnegotiations[0].option, 0x2c);
  EXPECT_EQ(received.subnegotiations[0].payload, hex("65 00 ff 00 00"));
}

// A subnegotiation that is never closed would otherwise swallow every later answer in silence.
TEST(Rfc2217Telnet, TrustAnUnclosedSubnegotiationIsDroppedWithAWarningAndTheDataAfterItArrives) {
  Rfc2217Session session({460800, true});
  // The greeting comes first so the session is in the state of a client that has made its opening
  // requests; its bytes are checked elsewhere.
  session.greeting();
  Bytes unclosed = hex("ff fa 2c");
  // The open subnegotiation grows past MAX_SUBNEGOTIATION once the answer is appended; the data
  // must be exactly the answer, so the bytes after the limit are recovered and not lost.
  unclosed.insert(unclosed.end(), telnet::MAX_SUBNEGOTIATION, 0x41);
  const Bytes answer = hex("04 0e 04 01 03 0c 00");
  unclosed.insert(unclosed.end(), answer.begin(), answer.end());
  Bytes data;
  Bytes replies;
  data = session.receive(unclosed.data(), unclosed.size(), replies);
  EXPECT_EQ(data, answer);
  EXPECT_EQ(session.take_notes(),
            std::vector<std::string>{"dropped a Telnet subnegotiation longer than 64 bytes (never closed?); the data "
                                     "after it goes on"});
  // A short one whose length its command fixes (here NOTIFY-MODEMSTATE) ends where its value does:
  // the answer right after it arrives, and the note names the fault.
  Bytes short_unclosed = hex("ff fa 2c 6b 30");
  short_unclosed.insert(short_unclosed.end(), answer.begin(), answer.end());
  data = session.receive(short_unclosed.data(), short_unclosed.size(), replies);
  EXPECT_EQ(data, answer);
  EXPECT_EQ(session.take_notes(),
            std::vector<std::string>{"the server did not close a Telnet subnegotiation (no IAC SE after its value); "
                                     "it is ended there and the data after it goes on"});
  // The same subnegotiation properly closed with IAC SE gives the data byte and no note.
  const Bytes closed = hex("ff fa 2c 6b 30 ff f0 04");
  EXPECT_EQ(session.receive(closed.data(), closed.size(), replies), hex("04"));
  EXPECT_EQ(session.take_notes(), std::vector<std::string>{});
  // A closed one of the longest length is still one subnegotiation.
  telnet::Decoder decoder;
  telnet::Received received;
  Bytes longest = hex("ff fa 2c");
  longest.insert(longest.end(), telnet::MAX_SUBNEGOTIATION, 0x41);
  longest.insert(longest.end(), {0xff, 0xf0, 0x42});
  decoder.feed(longest.data(), longest.size(), received);
  ASSERT_EQ(received.subnegotiations.size(), 1u);
  EXPECT_EQ(received.subnegotiations[0].payload.size(), telnet::MAX_SUBNEGOTIATION);
  EXPECT_EQ(received.data, hex("42"));
  EXPECT_EQ(received.dropped_subnegotiations, 0u);
}

// Every 0xFF in data is doubled; in a subnegotiation (option 44 = 0x2C) the payload's 0xFF is
// doubled but the framing IAC SB and IAC SE are not.
TEST(Rfc2217Telnet, EncoderDoublesEveryFF) {
  EXPECT_EQ(telnet::escape(hex("01 ff 02 ff ff")), hex("01 ff ff 02 ff ff ff ff"));
  EXPECT_EQ(telnet::subnegotiation(44, hex("01 00 00 00 ff")), hex("ff fa 2c 01 00 00 00 ff ff ff f0"));
}

// Each call gets a fresh reply buffer, so only this call's replies are compared; the decoded data
// goes to `data` when one is given.
Bytes feed(Rfc2217Session& session, const std::string& text, Bytes* data = nullptr) {
  const Bytes bytes = hex(text);
  Bytes replies;
  Bytes got = session.receive(bytes.data(), bytes.size(), replies);
  if (data) *data = got;
  return replies;
}

// The opening of a session with Debian's ser2net 4.3, as recorded from it.
constexpr const char* SER2NET_GREETING = "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c";

// The greeting offers and asks for BINARY (0x00) and SGA (0x03) and offers COM-PORT (0x2C); on DO
// COM-PORT the settings follow: baud 460800 as the big-endian 00 07 08 00 (0x070800), 8 data bits,
// parity 1, stop size 1 and control 3 for hardware flow control.
TEST(Rfc2217Session, NegotiatesBinaryAndComPortThenSetsTheFarPort) {
  Rfc2217Session session({460800, true});
  EXPECT_EQ(session.greeting(), hex("ff fb 00 ff fb 03 ff fb 2c ff fd 00 ff fd 03"));
  // Only ECHO is refused; what we asked for is not asked again; the COM port settings follow DO.
  EXPECT_EQ(feed(session, SER2NET_GREETING), hex("ff fe 01 "
                                                 "ff fa 2c 01 00 07 08 00 ff f0 "
                                                 "ff fa 2c 02 08 ff f0 "
                                                 "ff fa 2c 03 01 ff f0 "
                                                 "ff fa 2c 04 01 ff f0 "
                                                 "ff fa 2c 05 03 ff f0"));
  EXPECT_TRUE(session.com_port_accepted());
  // The server's confirmations match: nothing to say. Data comes through unescaped.
  Bytes data;
  // The server's replies use the client command number plus 100 (0x65 baud, 0x69 control); they
  // match what was asked, so nothing is sent, and the data 04 ff ff 05 between them comes out as
  // 04 ff 05.
  EXPECT_EQ(feed(session, "ff fa 2c 6b 00 ff f0 ff fa 2c 65 00 07 08 00 ff f0 04 ff ff 05 ff fa 2c 69 03 ff f0", &data), Bytes{});
  EXPECT_EQ(data, hex("04 ff 05"));
  EXPECT_EQ(session.take_notes(), std::vector<std::string>{});
  EXPECT_EQ(session.encode(hex("01 ff 02")), hex("01 ff ff 02"));
  // Asked again for what is on: no answer, so two peers never echo each other.
  EXPECT_EQ(feed(session, "ff fd 00 ff fb 03"), Bytes{});
  // Unknown options are refused once each.
  EXPECT_EQ(feed(session, "ff fd 18 ff fb 05"), hex("ff fc 18 ff fe 05"));

  // Without flow control the baud is 115200 = 0x0001C200 and SET-CONTROL asks for 1 instead of 3.
  Rfc2217Session no_flow({115200, false});
  no_flow.greeting();
  EXPECT_EQ(feed(no_flow, "ff fd 2c"), hex("ff fa 2c 01 00 01 c2 00 ff f0 ff fa 2c 02 08 ff f0 ff fa 2c 03 01 ff f0 ff fa 2c 04 01 ff f0 "
                                         "ff fa 2c 05 01 ff f0"));
}

TEST(Rfc2217Session, ReportsARefusedComPortOptionAndSettingsTheServerChanged) {
  // DONT COM-PORT and WONT BINARY answer the client's own requests, so they get no reply; only the
  // refused COM port option is noted.
  Rfc2217Session refused({460800, true});
  refused.greeting();
  EXPECT_EQ(feed(refused, "ff fe 2c ff fc 00"), Bytes{});  // answers to our requests need no answer
  EXPECT_FALSE(refused.com_port_accepted());
  EXPECT_EQ(refused.take_notes(),
            std::vector<std::string>{"the server refused COM port control (RFC 2217): the far port's baud rate and "
                                     "flow control are not set"});

  Rfc2217Session changed({460800, true});
  changed.greeting();
  feed(changed, "ff fd 2c");
  // The server reports 0x0001C200 = 115200 against 460800 asked, and control 1 where 3 was asked,
  // giving one note each in that order.
  feed(changed, "ff fa 2c 65 00 01 c2 00 ff f0 ff fa 2c 69 01 ff f0");
  EXPECT_EQ(changed.take_notes(), (std::vector<std::string>{"the far port runs at 115200 baud, not the 460800 asked for",
                                                            "the far port did not take RTS/CTS flow control (it answered 1)"}));
}

}  // namespace
