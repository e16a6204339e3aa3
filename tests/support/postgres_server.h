#pragma once
// Debian's PostgreSQL 15, started by a test or a bench in a temporary folder on a free loopback
// port (the socket in the same folder) and stopped at the end. initdb refuses root, so as root
// the server runs as the `postgres` user.
#include <atomic>
#include <string>
#include <vector>

class PostgresServer {
 public:
  static constexpr const char* BIN_DIR = "/usr/lib/postgresql/15/bin";

  // TRUST lets every login in; PASSWORD asks every TCP login for its scram-sha-256 password (the
  // test's own statements go through the socket, which trusts).
  enum class Logins { TRUST, PASSWORD };
  explicit PostgresServer(Logins logins = Logins::TRUST);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Creates the cluster at the first start; the error text, or empty once it accepts connections.
  std::string start();
  // A fast shutdown: connections are cut, as when the server goes away.
  void stop();

  // SIGSTOP of the server and every process of it, as a frozen machine seems to its clients;
  // thaw() resumes them (the destructor too).
  void freeze();
  void thaw();

  // postgresql://USER@127.0.0.1:PORT/DATABASE
  std::string url(const std::string& database, const std::string& user = "postgres") const;
  // Runs statements as the superuser; the rows of the last one, every value as text. Throws
  // std::runtime_error with the server's message.
  std::vector<std::vector<std::string>> sql(const std::string& statements, const std::string& database = "postgres") const;
  // Empty when the packages are there; else what is missing and how to get it.
  static std::string missing();
  int port() const { return port_; }

 private:
  std::string as_owner(const std::string& command) const;
  void signal_all(int signal) const;

  std::string dir_;
  int port_;
  Logins logins_;
  bool created_ = false;
  std::atomic<bool> frozen_{false};  // a test's watchdog may thaw it from another thread
};
