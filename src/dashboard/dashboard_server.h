#pragma once
// The line dashboard over HTTP: one page, its chart library, and JSON endpoints that read the
// records database. Every request is answered on a worker of a thread pool with a read-only
// connection of that worker's own, so many browsers are served at once.
#include <chrono>
#include <memory>
#include <string>

#include "records/records_target.h"

namespace httplib {
class Server;
}

namespace dashboard {

inline constexpr const char* DEFAULT_LISTEN = "127.0.0.1:8080";
inline constexpr const char* CHART_JS_FILE = "/usr/share/javascript/chart.js/chart.min.js";

struct DashboardSettings {
  records::RecordsTarget target;
  std::string host = "127.0.0.1";
  int port = 8080;
  int workers = 8;
  std::chrono::seconds stale_after{600};  // a station quiet for longer is marked
  std::string chart_js = CHART_JS_FILE;
};

class DashboardServer {
 public:
  explicit DashboardServer(DashboardSettings settings);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Binds the address; the reason when it cannot. Port 0 takes a free one.
  std::string bind();
  int port() const { return port_; }
  // Answers requests until stop().
  void serve();
  void stop();

 private:
  class Routes;
  DashboardSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Routes> routes_;
  int port_ = 0;
};

}  // namespace dashboard
