#pragma once
// Port strings that name a serial port on the network instead of a local device:
// tcp://HOST:PORT (raw bytes) and rfc2217://HOST:PORT (Telnet with COM port control). Anything
// without a scheme is a local port name and is left alone.
#include <cstdint>
#include <string>

enum class NetworkScheme { RAW_TCP, RFC2217 };

struct NetworkAddress {
  NetworkScheme scheme = NetworkScheme::RAW_TCP;
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 0;
};

// Whether the port string carries a scheme ("name://..."), so it is meant as a network port.
bool is_network_port(const std::string& port);

// Checks the scheme, the host (a host name, an IPv4 literal or a bracketed IPv6 literal) and
// the port number (1-65535). Throws SerialError saying what is wrong.
NetworkAddress parse_network_address(const std::string& port);
