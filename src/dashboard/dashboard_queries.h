#pragma once
// The dashboard's figures as JSON, each from reading queries the engine answers: yield now, per
// hour, per station and slot; the failure Pareto; a measurement's histogram against its limits;
// the last cycles; when each station last sent a record.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/database.h"
#include "records/line_figures.h"

namespace dashboard {

using Clock = std::chrono::system_clock;

nlohmann::json yield_json(records::Database& database, const records::Filters& filters);
nlohmann::json pareto_json(records::Database& database, const records::Filters& filters);
nlohmann::json cycles_json(records::Database& database, const records::Filters& filters, int limit);
nlohmann::json stations_json(records::Database& database, Clock::time_point now, std::chrono::seconds stale_after);
nlohmann::json measurements_json(records::Database& database, const records::Filters& filters);
// Nothing when no cycle has a value of that name.
std::optional<nlohmann::json> measurement_json(records::Database& database, const records::Filters& filters,
                                               const std::string& name, int bins);

}  // namespace dashboard
