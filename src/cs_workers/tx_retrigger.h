#pragma once
// The TX retrigger: the CS test mode 2 command sent again and again at the tab's interval
// until stopped or until one fails.
#include <cstdint>

#include "cs_workers/cs_live_settings.h"
#include "cs_workers/cs_worker.h"

namespace cs_workers {

// Fixed when the retrigger starts.
struct Mode2Params {
  int64_t channel = 0;
  int64_t power = CS_DEFAULT_TX_POWER;
  int64_t t_sw_time = 0;
  int64_t tone_antenna_config_selection = 0;
  int64_t tone_extension = 0;
};

class TxRetrigger {
 public:
  TxRetrigger(CsStatusSink& sink, EngineSource engine, const CsLiveSettings& settings);

  bool tx_retrigger_running_cs_fcc() const { return worker_.running(); }
  bool start(const Mode2Params& params);
  void stop(const CsWorkerTimings& timings, const EndWait& wait = {}, bool send_stop_command = true);
  void request_end() { worker_.request_end(); }
  CsWorker& worker() { return worker_; }

 private:
  void _tx_retrigger_background_worker_cs_fcc(std::stop_token token, const Mode2Params& params);

  const CsLiveSettings& settings_;
  CsWorker worker_;
};

}  // namespace cs_workers
