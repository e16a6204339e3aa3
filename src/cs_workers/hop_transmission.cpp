/*
 * Drives the hop transmission on a CsWorker. The body builds the channel list once, then repeats
 * hop_pass while the flag stays set and shows a summary after each full pass. Each pass sends one
 * hop command per channel, using the power read live from CsLiveSettings, and pauses for the live
 * sleep only after a success. Failed channels build up across passes. An exception from the engine
 * ends the body with an error status.
 */
#include "cs_workers/hop_transmission.h"

#include <string>

namespace cs_workers {

namespace {

// hop_channels keeps 2 to 22 and 26 to 76, which is 21 + 51 = 72 channels.
constexpr int FIRST_CS_CHANNEL = 2, LAST_CS_CHANNEL = 76;
constexpr int ADVERTISING_LOW = 23, ADVERTISING_HIGH = 25;

const CsWorkerTexts HOP_TEXTS{
    .already_running = "Hop TX already running",
    .starting = "Starting Hop TX...",
    .not_running = "Hop TX is not running",
    .waiting = "Waiting for hop TX thread to stop...",
    .wait_timed_out = "Hop TX thread did not stop within timeout",
    .stopped = "Hop TX stopped successfully",
    .stopped_after_wait = "Hop TX stopped successfully",
    .stopped_at_once = "Hop TX stopped successfully",
};

// With failed {5, 40, 5} the text ends "5, 40, 5". Repeats stay, because failures build up over
// passes.
std::string pass_summary(const std::vector<int>& failed) {
  if (failed.empty()) return "Hop TX completed on all CHs";
  std::string list;
  for (int ch : failed) list += (list.empty() ? "" : ", ") + std::to_string(ch);
  return "Hop TX completed with failures on channels: " + list;
}

}  // namespace

std::vector<int> hop_channels() {
  std::vector<int> channels;
  for (int ch = FIRST_CS_CHANNEL; ch <= LAST_CS_CHANNEL; ++ch)
    if (ch < ADVERTISING_LOW || ch > ADVERTISING_HIGH) channels.push_back(ch);
  return channels;
}

HopTransmission::HopTransmission(CsStatusSink& sink, EngineSource engine, const CsLiveSettings& settings)
    : settings_(settings), worker_(HOP_TEXTS, sink, std::move(engine)) {}

bool HopTransmission::start() {
  return worker_.start([this](std::stop_token token) { _hop_tx_background_worker_cs_fcc(token); });
}

void HopTransmission::stop(const CsWorkerTimings& timings, const EndWait& wait, bool send_stop_command) {
  worker_.stop(timings, wait, send_stop_command);
}

void HopTransmission::_hop_tx_background_worker_cs_fcc(std::stop_token token) {
  const std::vector<int> channels = hop_channels();
  std::vector<int> failed;  // kept over all passes: a channel stands in it once per failure
  try {
    while (worker_.flag()) {
      // A pass stopped midway ends the body without a summary.
      if (!hop_pass(token, channels, failed)) return;
      worker_.status(pass_summary(failed));
    }
  } catch (const std::exception& error) {
    worker_.say(DbgLevel::ERROR, std::string("Hop TX error: ") + error.what());
  }
}

bool HopTransmission::hop_pass(std::stop_token token, const std::vector<int>& channels, std::vector<int>& failed) {
  for (int ch : channels) {
    if (!worker_.flag()) {
      worker_.say(DbgLevel::INFO, "User stopped Hop TX");
      return false;
    }
    dbg_print(DbgLevel::INFO, "Start Hop Tx on channel " + std::to_string(ch));
    // Power is read for each channel, so a new override chosen on the tab applies from the next
    // channel.
    if (!worker_.engine()->start_cs_hop_tx_tibro(ch, settings_.hop_power.load())) {
      worker_.say(DbgLevel::ERROR, "Hop TX failed on channel " + std::to_string(ch));
      failed.push_back(ch);
      continue;  // no pause after a failure
    }
    // The pause result is ignored. A stop is seen at the next channel's flag check, or after the
    // last channel by the outer loop, after a summary and without "User stopped Hop TX".
    worker_.pause(token, settings_.hop_sleep_s.load());
  }
  return true;
}

}  // namespace cs_workers
