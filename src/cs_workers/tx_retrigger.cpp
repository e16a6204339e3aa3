/*
 * Drives the mode 2 retrigger on a CsWorker. The body sends the test mode 2 command with the
 * parameters fixed at start. It then shows the interval read live from CsLiveSettings and pauses
 * that long, repeating while the flag stays set. A failed command ends the body at once. An
 * exception ends it with an error status and diagnostic.
 */
#include "cs_workers/tx_retrigger.h"

#include <cstdio>
#include <string>

namespace cs_workers {

namespace {

// With waiting and wait_timed_out null, a stop prints nothing before its wait, and a timed-out
// wait still reports the retrigger as stopped.
const CsWorkerTexts RETRIGGER_TEXTS{
    .already_running = "TX retrigger already running",
    .starting = "Starting TX retrigger...",
    .not_running = "TX retrigger is not running",
    .waiting = nullptr,
    .wait_timed_out = nullptr,
    .stopped = "TX retrigger stopped successfully",
    .stopped_after_wait = "TX retrigger thread stoped",
    .stopped_at_once = "Stop TX retrigger command called",
};

std::string running_text(double interval_s) {
  char text[64];
  // An interval of 0.5 reads "TX retrigger running...Interval: 0.50 s".
  std::snprintf(text, sizeof text, "TX retrigger running...Interval: %.2f s", interval_s);
  return text;
}

}  // namespace

TxRetrigger::TxRetrigger(CsStatusSink& sink, EngineSource engine, const CsLiveSettings& settings)
    : settings_(settings), worker_(RETRIGGER_TEXTS, sink, std::move(engine)) {}

bool TxRetrigger::start(const Mode2Params& params) {
  // params is captured by value, so the body keeps its own copy after start returns.
  return worker_.start(
      [this, params](std::stop_token token) { _tx_retrigger_background_worker_cs_fcc(token, params); });
}

void TxRetrigger::stop(const CsWorkerTimings& timings, const EndWait& wait, bool send_stop_command) {
  worker_.stop(timings, wait, send_stop_command);
}

void TxRetrigger::_tx_retrigger_background_worker_cs_fcc(std::stop_token token, const Mode2Params& params) {
  try {
    while (worker_.flag()) {
      dbg_print(DbgLevel::INFO, "Executing TX retrigger");
      if (!worker_.engine()->start_cs_test_mode2_tibro(params.channel, params.power, params.t_sw_time,
                                                       params.tone_antenna_config_selection,
                                                       params.tone_extension)) {
        worker_.say(DbgLevel::ERROR, "TX retrigger failed");
        // Ends without the CS stop command; mark_ended then clears the flag, so running() turns
        // false.
        return;
      }
      // Read once per command, so the status line and the pause show the same value, and a change
      // on the tab applies from the next command.
      const double interval_s = settings_.retrigger_interval_s.load();
      worker_.status(running_text(interval_s));
      worker_.pause(token, interval_s);
    }
  } catch (const std::exception& error) {
    worker_.status(std::string("TX retrigger error: ") + error.what());
    dbg_print(DbgLevel::ERROR, std::string("TX retrigger background worker error: ") + error.what());
  }
}

}  // namespace cs_workers
