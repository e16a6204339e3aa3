// Feeds arbitrary bytes to handle_response of every command class, and packs every class with
// values drawn from the same bytes. Recognition must never crash or throw; packing may only
// refuse with HciInvalidArgument.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"

namespace {

constexpr size_t MAX_GPIO_PINS = 300;  // a little past what the length byte can hold
constexpr size_t MAX_ANT_ID_TEXT = 40;

// Mostly small values, sometimes anything, so both the packed and the refused paths run.
int64_t fuzzed_value(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-300, 70000)
                          : in.ConsumeIntegral<int64_t>();
}

std::unique_ptr<HciCommand> make_cs_test_mode2(FuzzedDataProvider& in) {
  try {
    return std::make_unique<HciCsTestMode2>(
        fuzzed_value(in), fuzzed_value(in), in.ConsumeIntegralInRange<int64_t>(-1, 11),
        in.ConsumeIntegralInRange<int64_t>(-1, 4), in.ConsumeIntegralInRange<int64_t>(-1, 4));
  } catch (const HciInvalidArgument&) {
    return std::make_unique<HciCsTestMode2>(fuzzed_value(in));
  }
}

std::vector<std::unique_ptr<HciCommand>> every_command(FuzzedDataProvider& in) {
  auto v = [&in] { return fuzzed_value(in); };
  auto text = [&in] { return in.ConsumeRandomLengthString(MAX_ANT_ID_TEXT); };
  std::vector<int64_t> pins(in.ConsumeIntegralInRange<size_t>(0, MAX_GPIO_PINS));
  for (int64_t& pin : pins) pin = in.ConsumeIntegralInRange<int64_t>(-1, 256);

  std::vector<std::unique_ptr<HciCommand>> all;
  all.push_back(std::make_unique<HciReset>());
  all.push_back(std::make_unique<HciReadVersion>());
  all.push_back(std::make_unique<HciLeTestEnd>());
  all.push_back(std::make_unique<HciRxTest>(v(), v()));
  all.push_back(std::make_unique<HciTxTest>(v(), v(), v(), v()));
  all.push_back(std::make_unique<HciRxTestV3>(v(), v(), v(), v(), v(), v(), text()));
  all.push_back(std::make_unique<HciTxTestV4>(v(), v(), v(), v(), v(), v(), v(), v(), text()));
  all.push_back(std::make_unique<HciReadMemory>(v()));
  all.push_back(std::make_unique<HciReadDbgMemory>(v()));
  all.push_back(std::make_unique<HciWriteDbgMemory>(v(), v()));
  all.push_back(std::make_unique<HciDbgRegRead>(v(), in.ConsumeBool()));
  all.push_back(std::make_unique<HciDbgRegWrite>(v(), v(), in.ConsumeBool()));
  all.push_back(std::make_unique<HciReadPmuReg>(v(), v(), in.ConsumeBool()));
  all.push_back(std::make_unique<HciWritePmuReg>(v(), v(), v(), in.ConsumeBool()));
  all.push_back(std::make_unique<HciSetXtalCapValue>(v()));
  all.push_back(std::make_unique<HciTxCwModeControl>(v()));
  all.push_back(std::make_unique<HciSetPowerSaveMode>(v()));
  all.push_back(std::make_unique<HciStartGpioTest>(pins));
  all.push_back(std::make_unique<HciGetMcuScore>(v(), v()));
  all.push_back(std::make_unique<HciGetAteTag>());
  all.push_back(std::make_unique<HciGetTxNopTibro>());
  all.push_back(std::make_unique<HciSetDtmPktInterval>(v()));
  all.push_back(std::make_unique<HciSetCsTestUnsyncMode>(v()));
  all.push_back(std::make_unique<HciXtal32kPinOut>(v()));
  all.push_back(std::make_unique<HciCsHopTx>(v(), v()));
  all.push_back(make_cs_test_mode2(in));
  all.push_back(std::make_unique<HciCsStopHopTx>());
  return all;
}

void check_packing(const HciCommand& cmd) {
  try {
    const Bytes packet = cmd.pack_cmd();
    // Header, and a length byte that matches the parameters that follow.
    if (packet.size() < 4 || packet[0] != 0x01 || packet[3] != packet.size() - 4) std::abort();
    if (cmd.pack_cmd() != packet) std::abort();
  } catch (const HciInvalidArgument&) {
  }
}

// The same bytes made to look like a Command Complete event for this command, so the
// result-storing paths run as often as the rejecting ones.
Bytes as_answer_to(const HciCommand& cmd, Bytes packet) {
  if (packet.size() < 6) return packet;
  packet[0] = static_cast<uint8_t>(MsgType::EVT);
  packet[1] = HCI_EVT_COMMAND_COMPLETE;
  packet[4] = static_cast<uint8_t>(cmd.opcode);
  packet[5] = static_cast<uint8_t>(cmd.opcode >> 8);
  return packet;
}

// Each call starts as a fresh attempt would: event cleared.
void check_answer(HciCommand& cmd, const Bytes& packet, bool is_answer) {
  cmd.done_event.clear();
  cmd.handle_response(packet);
  const bool took_it = cmd.done_event.is_set();
  if (took_it && (!cmd.handled.load() || packet.size() < cmd.read_back_len)) std::abort();
  if (is_answer && packet.size() >= cmd.read_back_len && !took_it) std::abort();
  if (!cmd.handled.load() && cmd.status.load() != StatusCode::FAIL) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes packet(data, data + size);
  FuzzedDataProvider in(data, size);
  for (const auto& cmd : every_command(in)) {
    check_packing(*cmd);
    check_answer(*cmd, packet, false);
    check_answer(*cmd, as_answer_to(*cmd, packet), true);
  }
  return 0;
}
