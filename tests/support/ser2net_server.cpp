/*
 * Wraps a ser2net process for tests. The constructor picks a free loopback port and a temporary
 * folder. start() writes a YAML configuration there and spawns ser2net with its output going to a
 * log. It then polls every 20 ms until the port shows as listening, the process ends, or
 * LISTEN_WAIT_MS passes. kill(), pause() and resume() only signal a live child. The destructor
 * kills the process and removes the folder and its files.
 */
#include "support/ser2net_server.h"

#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr auto POLL_STEP = std::chrono::milliseconds(20);

std::string make_dir() {
  std::string pattern = "/tmp/sondel_ser2net_XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  // If mkdtemp fails, the configuration, pid file and log go straight into /tmp.
  return made ? std::string(made) : std::string("/tmp");
}

}  // namespace

Ser2netServer::Ser2netServer(std::string device, Mode mode)
    : device_(std::move(device)), mode_(mode), port_(free_port()), dir_(make_dir()) {}

Ser2netServer::~Ser2netServer() {
  kill();
  for (const char* name : {"/ser2net.yaml", "/ser2net.pid", "/ser2net.log"}) ::unlink((dir_ + name).c_str());
  ::rmdir(dir_.c_str());
}

std::string Ser2netServer::missing() {
  if (::access(BINARY, X_OK) == 0) return "";
  return std::string(BINARY) + " not found: these tests need Debian's ser2net (scripts/setup.sh installs it)";
}

uint16_t Ser2netServer::free_port() {
  // The socket only binds, without listening; closing it frees the port the kernel chose.
  const LoopbackSocket bound = bind_loopback();
  ::close(bound.fd);
  return bound.port;
}

std::string Ser2netServer::url() const {
  return std::string(mode_ == Mode::RAW ? "tcp" : "rfc2217") + "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2netServer::start() {
  if (std::string why = missing(); !why.empty()) return why;
  const std::string config = dir_ + "/ser2net.yaml", log = dir_ + "/ser2net.log";
  // RFC2217 mode stacks the telnet RFC 2217 layer on TCP. kickolduser lets a new client replace a
  // connected one.
  std::ofstream(config) << "connection: &sondel\n"
                        << "  accepter: " << (mode_ == Mode::RAW ? "tcp" : "telnet(rfc2217),tcp") << ",127.0.0.1,"
                        << port_ << "\n"
                        << "  connector: serialdev," << device_ << ",115200n81,local\n"
                        << "  options:\n"
                        << "    kickolduser: true\n";
  const std::string pid_file = dir_ + "/ser2net.pid";
  std::vector<std::string> words{BINARY, "-n", "-u", "-P", pid_file, "-c", config};
  std::vector<char*> argv;
  // argv points into words, which stay alive until posix_spawn returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output appends to the log and standard error duplicates it, so both streams land in
  // one file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = ::posix_spawn(&pid_, BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return std::string("cannot start ") + BINARY;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LISTEN_WAIT_MS);
  while (std::chrono::steady_clock::now() < deadline) {
    if (listening()) return "";
    int status = 0;
    // With WNOHANG the child is reaped only if it has already ended; its log then tells why.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      return "ser2net ended at once: " + text.str();
    }
    std::this_thread::sleep_for(POLL_STEP);
  }
  return "ser2net does not listen on 127.0.0.1:" + std::to_string(port_);
}

void Ser2netServer::kill() {
  // After kill() or a failed start, pid_ is -1, so repeated calls and the destructor do nothing.
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  ::kill(pid_, SIGCONT);  // a paused one ends too
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Ser2netServer::pause() {
  if (pid_ >= 0) ::kill(pid_, SIGSTOP);
}

void Ser2netServer::resume() {
  if (pid_ >= 0) ::kill(pid_, SIGCONT);
}

// Read from the kernel's socket table rather than by connecting: a probe connection would be a
// session of its own and could keep the device busy when the real client comes.
bool Ser2netServer::listening() const {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port_);
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // These are the first four columns of each row: slot, local address, remote address and state.
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;  // 0A: listening
  }
  return false;
}
