/*
 * Runs a throwaway PostgreSQL cluster for tests. The constructor makes a temporary folder and
 * picks a free port. start() runs initdb once and then pg_ctl start, and stop() shuts the server
 * down fast. Server commands go through the shell via as_owner, which runs them from the folder,
 * as postgres when root, with output appended to ctl.log. sql() reaches the server through the
 * Unix socket in that folder. freeze() and thaw() signal the postmaster and its children. The
 * destructor thaws, stops and deletes the folder.
 */
#include "support/postgres_server.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/ser2net_server.h"

namespace {

std::string make_dir() {
  std::string pattern = "/tmp/sondel_pg_XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace

PostgresServer::PostgresServer(Logins logins) : dir_(make_dir()), port_(Ser2netServer::free_port()), logins_(logins) {
  // Without this the postgres user could not write the cluster or its logs into a folder made by
  // root.
  if (running_as_root() && !dir_.empty()) std::system(("chown postgres: '" + dir_ + "'").c_str());
}

PostgresServer::~PostgresServer() {
  // Thaw comes first because a stopped postmaster cannot act on pg_ctl's shutdown request, and the
  // waiting stop would hang on it.
  thaw();
  stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string PostgresServer::missing() {
  if (::access((std::string(BIN_DIR) + "/initdb").c_str(), X_OK) == 0) return "";
  return std::string(BIN_DIR) + "/initdb not found: these tests need Debian's postgresql (scripts/setup.sh installs it)";
}

std::string PostgresServer::as_owner(const std::string& command) const {
  // From a folder the server's user may enter, with the output kept for a failing test.
  const std::string run = running_as_root() ? "runuser -u postgres -- " : "";
  return "cd '" + dir_ + "' && " + run + command + " >>'" + dir_ + "/ctl.log' 2>&1";
}

std::string PostgresServer::start() {
  if (std::string why = missing(); !why.empty()) return why;
  if (dir_.empty()) return "cannot make a temporary folder";
  const std::string bin = BIN_DIR;
  if (!created_) {
    // PASSWORD still trusts the Unix socket, which sql() uses; only TCP logins need scram-sha-256.
    const std::string logins = logins_ == Logins::TRUST ? "-A trust" : "--auth-local=trust --auth-host=scram-sha-256";
    const std::string init = as_owner(bin + "/initdb -D '" + dir_ + "/data' " + logins + " -U postgres -E UTF8 --no-sync --no-instructions");
    if (std::system(init.c_str()) != 0) return "initdb failed; see " + dir_ + "/ctl.log";
    created_ = true;
  }
  // Durability is the server's business, not the tests': no flushes to disk.
  const std::string options = "-p " + std::to_string(port_) + " -k " + dir_ +
                              " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off";
  // -k puts the socket in the folder. -w -t 60 makes pg_ctl wait up to 60 seconds for connections
  // to be accepted.
  const std::string ctl = as_owner(bin + "/pg_ctl -D '" + dir_ + "/data' -l '" + dir_ + "/server.log' -w -t 60 -o '" +
                                   options + "' start");
  if (std::system(ctl.c_str()) != 0) return "pg_ctl start failed; see " + dir_ + "/server.log";
  return "";
}

void PostgresServer::stop() {
  // Before initdb succeeds there is no data folder to stop. A failing stop is ignored.
  if (!created_) return;
  std::system(as_owner(std::string(BIN_DIR) + "/pg_ctl -D '" + dir_ + "/data' -m fast -w stop").c_str());
}

void PostgresServer::signal_all(int signal) const {
  pid_t postmaster = 0;
  // The first word of postmaster.pid is the postmaster's pid. An absent file leaves 0, and nothing
  // is signalled.
  std::ifstream(dir_ + "/data/postmaster.pid") >> postmaster;
  if (postmaster <= 0) return;
  ::kill(postmaster, signal);  // first, so it starts no process meanwhile
  // Each /proc/PID/stat begins with pid, command name, state and parent pid. Only direct children
  // of the postmaster match, and entries without a stat file fail to parse.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == postmaster) ::kill(std::stoi(pid), signal);
  }
}

void PostgresServer::freeze() {
  signal_all(SIGSTOP);
  frozen_ = true;
}

void PostgresServer::thaw() {
  // exchange clears the flag and reports its old value in one step. Of two racing thaws only one
  // sends SIGCONT, and a thaw without a freeze sends nothing.
  if (frozen_.exchange(false)) signal_all(SIGCONT);
}

std::string PostgresServer::url(const std::string& database, const std::string& user) const {
  return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::vector<std::vector<std::string>> PostgresServer::sql(const std::string& statements, const std::string& database) const {
  // A folder given as host makes libpq use the Unix socket there.
  const std::string through_socket = "host=" + dir_ + " port=" + std::to_string(port_) + " user=postgres dbname=" + database;
  PGconn* connection = PQconnectdb(through_socket.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string why = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error(why);
  }
  PGresult* result = PQexec(connection, statements.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::vector<std::vector<std::string>> rows;
  // PQexec returns only the last statement's result, so these are that statement's rows.
  for (int r = 0; r < PQntuples(result); ++r) {
    rows.emplace_back();
    for (int c = 0; c < PQnfields(result); ++c) rows.back().push_back(PQgetvalue(result, r, c));
  }
  // The message belongs to the result, so it is copied before PQclear frees it.
  const std::string why = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(why);
  return rows;
}
