#pragma once
// The client side of a Telnet COM Port Control (RFC 2217) connection: negotiates binary
// transmission, suppressed go-ahead and the COM port option, then sets the far port's baud
// rate, 8N1 and flow control as a local port would be set. Data is escaped on the way out and
// unescaped on the way in. What the server refuses or sets differently is reported as a note;
// the data path goes on either way. Free of Qt so it can be tested and fuzzed on its own.
#include <cstdint>
#include <string>
#include <vector>

#include "io_inf/telnet_codec.h"

struct ComPortSettings {
  uint32_t baudrate = 115200;
  bool cts_rts = false;
};

class Rfc2217Session {
 public:
  explicit Rfc2217Session(ComPortSettings settings);

  // What a new connection sends first: our side of the option negotiation.
  Bytes greeting();
  // Takes received bytes; gives the data among them, and appends to `replies` what must be sent
  // back to the server.
  Bytes receive(const uint8_t* bytes, size_t size, Bytes& replies);
  // The wire form of outgoing data.
  Bytes encode(const Bytes& data) const { return telnet::escape(data); }
  // Warnings gathered since the last call, oldest first.
  std::vector<std::string> take_notes();

  bool com_port_accepted() const { return options_[telnet::OPT_COM_PORT].local == Side::ON; }
  // Whether the server sent any Telnet command or subnegotiation yet.
  bool server_negotiated() const { return server_negotiated_; }
  // Asks the server to discard what its port has received and not yet sent, both ways; nothing
  // while COM port control is off.
  Bytes purge_request() const;

 private:
  enum class Side { OFF, ASKED, ON };
  struct OptionState {
    Side local = Side::OFF;   // we perform the option (WILL/WONT from us)
    Side remote = Side::OFF;  // the server performs it (DO/DONT from us)
  };

  void on_command(const telnet::OptionCommand& command, Bytes& replies);
  void on_local_request(uint8_t option, bool enable, Bytes& replies);
  void on_remote_offer(uint8_t option, bool enable, Bytes& replies);
  void on_subnegotiation(const telnet::Subnegotiation& sub);
  Bytes com_port_settings() const;
  void note(std::string text) { notes_.push_back(std::move(text)); }

  ComPortSettings settings_;
  telnet::Decoder decoder_;
  OptionState options_[256];
  std::vector<std::string> notes_;
  bool server_negotiated_ = false;
};
