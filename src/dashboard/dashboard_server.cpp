#include "dashboard/dashboard_server.h"

#include <httplib.h>

#include <QStringDecoder>
#include <fstream>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <sstream>

#include "dashboard/dashboard_page.h"
#include "dashboard/dashboard_queries.h"
#include "records/schema.h"
#include "utility/dbg_print.h"

namespace dashboard {

namespace {

using nlohmann::json;

constexpr const char* JSON_TYPE = "application/json";
constexpr auto DEFAULT_WINDOW = std::chrono::hours(24);

// A request is answered within about 5 s whatever the server does: 5 s to connect, a 4 s
// statement time-out and the second the client waits past it.
constexpr records::Patience REQUEST_PATIENCE{std::chrono::seconds(5), std::chrono::milliseconds(4000)};
// Workers kept free of the database, so the page and its script are served while queries hang;
// a figure request that finds every other worker in the database waits this long for one.
constexpr int WORKERS_KEPT_FREE = 2;
constexpr auto DATABASE_TURN_WAIT = std::chrono::milliseconds(250);

// What a 503 says: the server's own text (host, port, role) goes to the log only.
constexpr const char* NOT_ANSWERING = "the records database is not answering";
constexpr const char* CANNOT_ANSWER = "the records database cannot answer; the dashboard's log says why";

// A request's parameters that are not right: answered 400 with the message.
struct BadRequest {
  std::string message;
};

const std::set<std::string> FILTER_NAMES{"since", "until", "station", "board"};

void accept_only(const httplib::Request& request, std::set<std::string> names) {
  names.insert(FILTER_NAMES.begin(), FILTER_NAMES.end());
  for (const auto& [name, value] : request.params)
    if (!names.count(name)) {
      std::string known;
      for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
      throw BadRequest{"unknown parameter '" + name + "'; this request takes " + known};
    }
}

records::Filters filters_of(const httplib::Request& request) {
  records::Filters filters;
  filters.since = records::time_text(std::chrono::system_clock::now() - DEFAULT_WINDOW);
  struct TimeParameter {
    const char* name;
    std::string records::Filters::*field;
  };
  for (const TimeParameter& p : {TimeParameter{"since", &records::Filters::since}, TimeParameter{"until", &records::Filters::until}}) {
    if (!request.has_param(p.name)) continue;
    const auto time = records::canonical_time(request.get_param_value(p.name));
    if (!time) throw BadRequest{std::string(p.name) + " is not a UTC time such as 2026-12-16T23:00"};
    filters.*p.field = *time;
  }
  if (request.has_param("station")) filters.station = request.get_param_value("station");
  if (request.has_param("board")) filters.board = request.get_param_value("board");
  return filters;
}

int bounded(const httplib::Request& request, const char* name, int fallback, int low, int high) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < low ||
      std::stoi(text) > high)
    throw BadRequest{std::string(name) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
  return std::stoi(text);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void answer(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), JSON_TYPE);
}

bool is_utf8(const std::string& text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));  // decoded when made a QString
  return !decoder.hasError();
}

// What no route should see: a text that is not UTF-8, or a NUL byte that would cut a filter
// short on its way to the database.
std::optional<std::string> unreadable(const httplib::Request& request) {
  auto bad = [](const std::string& text) { return !is_utf8(text) || text.find('\0') != std::string::npos; };
  if (bad(request.path)) return "the path is not UTF-8 text";
  for (const auto& [name, value] : request.params)
    if (bad(name) || bad(value)) return "a parameter is not UTF-8 text without NUL bytes";
  return std::nullopt;
}

// Every request is looked at before it is routed, and before any body is read: only GET and
// HEAD are served, so another method is answered at once instead of after a wait for its body.
httplib::Server::HandlerResponse screen(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "GET" && request.method != "HEAD") {
    response.set_header("Allow", "GET, HEAD");
    response.set_header("Connection", "close");  // a body it may have sent is not read
    answer(response, 405, {{"error", "the dashboard only answers GET"}});
    return httplib::Server::HandlerResponse::Handled;
  }
  if (auto why = unreadable(request)) {
    answer(response, 400, {{"error", *why}});
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

class DashboardServer::Routes {
 public:
  explicit Routes(const DashboardSettings& settings)
      : settings_(settings),
        chart_js_(read_file(settings.chart_js)),
        database_turns_(std::max(1, settings.workers - WORKERS_KEPT_FREE)) {}

  void install(httplib::Server& server) {
    server.set_pre_routing_handler(screen);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy", dashboard_content_policy()}});
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(DASHBOARD_PAGE, "text/html; charset=utf-8");
    });
    server.Get("/chart.min.js", [this](const httplib::Request&, httplib::Response& response) {
      if (chart_js_.empty()) {
        response.status = 404;
        response.set_content("the chart library is not installed (Debian's libjs-chart.js)", "text/plain");
        return;
      }
      response.set_header("Cache-Control", "max-age=3600");
      response.set_content(chart_js_, "application/javascript");
    });
    figure(server, "/api/yield", {}, [](records::Database& db, const httplib::Request& request) -> std::optional<json> {
      return yield_json(db, filters_of(request));
    });
    figure(server, "/api/pareto", {}, [](records::Database& db, const httplib::Request& request) -> std::optional<json> {
      return pareto_json(db, filters_of(request));
    });
    figure(server, "/api/cycles", {"limit"}, [](records::Database& db, const httplib::Request& request) -> std::optional<json> {
      return cycles_json(db, filters_of(request), bounded(request, "limit", 50, 1, 1000));
    });
    figure(server, "/api/stations", {"stale_after_s"}, [this](records::Database& db, const httplib::Request& request) -> std::optional<json> {
      const int stale = bounded(request, "stale_after_s", int(settings_.stale_after.count()), 1, 7 * 86400);
      return stations_json(db, std::chrono::system_clock::now(), std::chrono::seconds(stale));
    });
    figure(server, "/api/measurements", {}, [](records::Database& db, const httplib::Request& request) -> std::optional<json> {
      return measurements_json(db, filters_of(request));
    });
    figure(server, R"(/api/measurements/([^/]+))", {"bins"},
           [](records::Database& db, const httplib::Request& request) -> std::optional<json> {
             return measurement_json(db, filters_of(request), request.matches[1].str(), bounded(request, "bins", 20, 1, 200));
           });
  }

 private:
  using Figure = std::function<std::optional<json>(records::Database&, const httplib::Request&)>;

  // Parameters checked first (400), then the figure read on this worker's connection (404 when
  // it names nothing, 503 when the database cannot answer).
  void figure(httplib::Server& server, const std::string& pattern, std::set<std::string> parameters, Figure read) {
    server.Get(pattern, [this, parameters, read](const httplib::Request& request, httplib::Response& response) {
      try {
        accept_only(request, parameters);
        const std::optional<json> body = read_in_turn(read, request);
        if (body) answer(response, 200, *body);
        else answer(response, 404, {{"error", "no measurement of that name"}});
      } catch (const BadRequest& bad) {
        answer(response, 400, {{"error", bad.message}});
      } catch (const records::DatabaseError& failure) {
        if (failure.connection_lost()) forget_connection();
        log_once(failure.what());
        answer(response, 503, {{"error", dynamic_cast<const records::NotAnswering*>(&failure) ? NOT_ANSWERING : CANNOT_ANSWER}});
      }
    });
  }

  // At most all workers but WORKERS_KEPT_FREE wait on the database at once.
  std::optional<json> read_in_turn(const Figure& read, const httplib::Request& request) {
    if (!database_turns_.try_acquire_for(DATABASE_TURN_WAIT)) throw records::NotAnswering("every database worker is waiting");
    struct Turn {
      std::counting_semaphore<>& turns;
      ~Turn() { turns.release(); }
    } turn{database_turns_};
    std::optional<json> body = read(database(), request);
    std::lock_guard lock(log_mutex_);
    last_logged_.clear();  // the next failure is news again
    return body;
  }

  // A server away for an hour is one line in the log, not one per request.
  void log_once(const std::string& why) {
    std::lock_guard lock(log_mutex_);
    if (why == last_logged_) return;
    last_logged_ = why;
    dbg_print(DbgLevel::ERROR, "dashboard: " + why);
  }

  // One connection per worker thread: Qt SQL uses a connection only on the thread that made it.
  std::unique_ptr<records::Database>& connection() {
    thread_local std::map<const Routes*, std::unique_ptr<records::Database>> per_server;
    return per_server[this];
  }
  records::Database& database() {
    auto& slot = connection();
    if (!slot) {
      slot = records::connect(settings_.target, records::Access::READ_ONLY, {}, REQUEST_PATIENCE);
      records::prepare_schema(*slot, records::SchemaUse::READ);
    }
    return *slot;
  }
  void forget_connection() { connection().reset(); }

  const DashboardSettings& settings_;
  const std::string chart_js_;
  std::counting_semaphore<> database_turns_;
  std::mutex log_mutex_;
  std::string last_logged_;
};

DashboardServer::DashboardServer(DashboardSettings settings)
    : settings_(std::move(settings)), server_(std::make_unique<httplib::Server>()), routes_(std::make_unique<Routes>(settings_)) {
  const int workers = settings_.workers;
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(size_t(workers)); };
  routes_->install(*server_);
}

DashboardServer::~DashboardServer() { stop(); }

std::string DashboardServer::bind() {
  if (settings_.port == 0) port_ = server_->bind_to_any_port(settings_.host);
  else port_ = server_->bind_to_port(settings_.host, settings_.port) ? settings_.port : -1;
  if (port_ > 0) return "";
  return "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port);
}

void DashboardServer::serve() { server_->listen_after_bind(); }

void DashboardServer::stop() { server_->stop(); }

}  // namespace dashboard
