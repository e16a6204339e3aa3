#pragma once
// The hop transmission: one CS hop command per channel, over the 72 CS test channels in
// ascending order with a pause after each, pass after pass until stopped.
#include <vector>

#include "cs_workers/cs_live_settings.h"
#include "cs_workers/cs_worker.h"

namespace cs_workers {

// 2 to 22 and 26 to 76: channels 0 and 1 and the advertising band 23 to 25 are left out.
std::vector<int> hop_channels();

class HopTransmission {
 public:
  HopTransmission(CsStatusSink& sink, EngineSource engine, const CsLiveSettings& settings);

  bool hop_tx_running_cs_fcc() const { return worker_.running(); }
  bool start();
  void stop(const CsWorkerTimings& timings, const EndWait& wait = {}, bool send_stop_command = true);
  void request_end() { worker_.request_end(); }
  CsWorker& worker() { return worker_; }

 private:
  void _hop_tx_background_worker_cs_fcc(std::stop_token token);
  // One pass; false when the worker saw the cleared flag and ended.
  bool hop_pass(std::stop_token token, const std::vector<int>& channels, std::vector<int>& failed);

  const CsLiveSettings& settings_;
  CsWorker worker_;
};

}  // namespace cs_workers
