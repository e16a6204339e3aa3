/*
 * Parses the dashboard mode's words, checks the records database once, then binds the server and
 * serves until a stop signal. The listen text is split at its last colon into host and port.
 * --stale-after replaces the default in whole seconds. Bad words return EXIT_USAGE, a database or
 * bind failure returns EXIT_FAILED, and a finished serve returns EXIT_OK.
 */
#include "dashboard/dashboard_cli.h"

#include <iostream>
#include <stop_token>

#include "dashboard/dashboard_server.h"
#include "records/records_cli.h"
#include "records/schema.h"
#include "utility/dbg_print.h"
#include "utility/stop_signals.h"

namespace dashboard {

namespace {

constexpr const char* USAGE = "usage: sondel --dashboard [--records URL] [--listen HOST:PORT] [--stale-after SECONDS]";

int usage(const std::string& why) {
  dbg_print(DbgLevel::ERROR, why);
  std::cerr << USAGE << "\n";
  return records::EXIT_USAGE;
}

// Only 1 to 6 decimal digits reach stoi, so it sees no sign and cannot overflow; "65536" parses
// and then fails the range check.
bool whole_number(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(text);
  return *out >= low && *out <= high;
}

}  // namespace

int dashboard_command(const std::vector<std::string>& words) {
  std::string error;
  const auto split = records::split_mode_words(words, {"--records", "--listen", "--stale-after"}, {"--dashboard"}, &error);
  if (!split) return usage(error);
  if (!split->files.empty()) return usage("unexpected word " + split->files.front());
  const auto target = records::target_from(split->value("--records"));
  // Returns without printing the usage line.
  if (!target) return records::EXIT_USAGE;
  DashboardSettings settings{*target};
  const std::string listen = split->value("--listen").value_or(DEFAULT_LISTEN);
  // rfind leaves colons in the host: "::1:8080" gives host "::1" and port 8080, while ":8080" is
  // refused because colon is 0.
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || !whole_number(listen.substr(colon + 1), 0, 65535, &settings.port))
    return usage("--listen '" + listen + "' is not HOST:PORT");
  settings.host = listen.substr(0, colon);
  // Starts from the default, so an absent --stale-after keeps it.
  int stale = int(settings.stale_after.count());
  if (auto text = split->value("--stale-after"); text && !whole_number(*text, 1, 7 * 86400, &stale))
    return usage("--stale-after must be seconds, 1 to 604800");
  settings.stale_after = std::chrono::seconds(stale);

  try {  // a clear message now rather than on every request
    const auto database = records::connect(*target, records::Access::READ_ONLY);
    records::prepare_schema(*database, records::SchemaUse::READ);
  } catch (const records::DatabaseError& failure) {
    dbg_print(DbgLevel::ERROR, failure.what());
    return records::EXIT_FAILED;
  }
  DashboardServer server(settings);
  if (std::string why = server.bind(); !why.empty()) {
    dbg_print(DbgLevel::ERROR, why);
    return records::EXIT_FAILED;
  }
  StopSignals signals;
  // on_signal lives until the function returns, so a signal during serve calls server.stop and
  // serve returns.
  std::stop_callback on_signal(signals.token(), [&server] { server.stop(); });
  std::cout << "dashboard: http://" << settings.host << ":" << server.port() << "/ (records: " << target->shown() << ")"
            << std::endl;
  server.serve();
  return records::EXIT_OK;
}

}  // namespace dashboard
