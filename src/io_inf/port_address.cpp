#include "io_inf/port_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "co_hci/hci_errors.h"

namespace {

constexpr const char* SCHEME_MARK = "://";
constexpr size_t MAX_HOST_NAME = 253;
constexpr size_t MAX_LABEL = 63;
constexpr unsigned long MAX_PORT = 65535;
constexpr size_t MAX_PORT_DIGITS = 5;

constexpr std::array<std::pair<const char*, NetworkScheme>, 2> SCHEMES{{
    {"tcp", NetworkScheme::RAW_TCP},
    {"rfc2217", NetworkScheme::RFC2217},
}};

// Marked noreturn so scheme_of may end after its loop without returning a value.
[[noreturn]] void reject(const std::string& why) { throw SerialError(why); }

std::string lower(std::string text) {
  // The cast to unsigned char keeps std::tolower away from negative char values, which it does not
  // accept.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

NetworkScheme scheme_of(const std::string& name) {
  for (const auto& [known, scheme] : SCHEMES)
    if (lower(name) == known) return scheme;
  reject("unknown scheme '" + name + "' (use tcp://HOST:PORT or rfc2217://HOST:PORT)");
}

bool is_label_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Host names as RFC 1123 has them: dot-separated labels of letters, digits and inner hyphens.
void check_host_name(const std::string& host) {
  if (host.empty()) reject("missing host name");
  if (host.size() > MAX_HOST_NAME) reject("host name longer than 253 characters");
  size_t start = 0;
  while (true) {
    // find returns npos after the last dot, and min clamps it to the size. For "a.b": label "a",
    // then start 2 and dot 3, label "b", and the loop returns.
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string label = host.substr(start, dot - start);
    // An empty label catches a leading, trailing or doubled dot, as in "a..b".
    if (label.empty() || label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_char))
      reject("invalid host name '" + host + "'");
    if (dot == host.size()) return;
    start = dot + 1;
  }
}

bool all_digits_and_dots(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

void check_host(const std::string& host, bool bracketed) {
  unsigned char buffer[16];
  if (bracketed) {
    if (::inet_pton(AF_INET6, host.c_str(), buffer) != 1) reject("invalid IPv6 address '" + host + "'");
  } else if (host.find(':') != std::string::npos) {
    reject("an IPv6 address goes in brackets, as in tcp://[::1]:PORT");
  } else if (!host.empty() && all_digits_and_dots(host)) {
    if (::inet_pton(AF_INET, host.c_str(), buffer) != 1) reject("invalid IPv4 address '" + host + "'");
  } else {
    check_host_name(host);
  }
}

uint16_t port_number(const std::string& text) {
  if (text.empty()) reject("missing port number (HOST:PORT)");
  if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    reject("port '" + text + "' is not a number");
  // More than five digits counts as out of range without calling std::stoul, which throws on a
  // value too large for unsigned long. "65536" still reaches stoul and fails the range check.
  const unsigned long value = text.size() > MAX_PORT_DIGITS ? MAX_PORT + 1 : std::stoul(text);
  if (value < 1 || value > MAX_PORT) reject("port " + text + " is out of range 1-65535");
  return uint16_t(value);
}

}  // namespace

bool is_network_port(const std::string& port) { return port.find(SCHEME_MARK) != std::string::npos; }

NetworkAddress parse_network_address(const std::string& port) {
  const size_t mark = port.find(SCHEME_MARK);
  if (mark == std::string::npos) reject("not a network address (use tcp://HOST:PORT or rfc2217://HOST:PORT)");
  NetworkAddress address;
  address.scheme = scheme_of(port.substr(0, mark));
  const std::string rest = port.substr(mark + std::char_traits<char>::length(SCHEME_MARK));
  std::string host, port_text;
  const bool bracketed = !rest.empty() && rest.front() == '[';
  if (bracketed) {
    const size_t close = rest.find(']');
    if (close == std::string::npos) reject("missing ']' after the IPv6 address");
    host = rest.substr(1, close - 1);
    if (close + 1 >= rest.size() || rest[close + 1] != ':') reject("missing port number (HOST:PORT)");
    // close + 2 skips the "]:" pair; "[::1]:80" gives host "::1" and port "80".
    port_text = rest.substr(close + 2);
  } else {
    // Taking the last colon leaves any other colon in the host, where check_host rejects it with
    // the hint about brackets.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) reject("missing port number (HOST:PORT)");
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  check_host(host, bracketed);
  address.host = host;
  address.port = port_number(port_text);
  return address;
}
