#pragma once
// Debian's ser2net, started by a test on a free loopback port from a YAML configuration the test
// writes, serving one device (a virtual chip's pseudo-terminal) raw or with RFC 2217.
#include <sys/types.h>

#include <cstdint>
#include <string>

class Ser2netServer {
 public:
  enum class Mode { RAW, RFC2217 };
  static constexpr const char* BINARY = "/usr/sbin/ser2net";
  // How long start() waits for the server to listen.
  static constexpr int LISTEN_WAIT_MS = 5000;

  Ser2netServer(std::string device, Mode mode);
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Starts the server and waits until it listens; the error text, or empty on success.
  std::string start();
  // Kills it at once, as a crash or a pulled plug would.
  void kill();
  // Stops and resumes it, as a stalled server or network would.
  void pause();
  void resume();

  uint16_t port() const { return port_; }
  // The address the product is given: tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
  std::string url() const;
  // Empty when the binary is there; else what is missing and how to get it.
  static std::string missing();
  // A loopback port on which nothing listens now.
  static uint16_t free_port();

 private:
  bool listening() const;

  std::string device_;
  Mode mode_;
  uint16_t port_;
  std::string dir_;
  pid_t pid_ = -1;
};
