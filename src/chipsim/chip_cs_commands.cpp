// The channel-sounding test commands: LE CS Test starts a mode 2 tone on its one override
// channel (a new start retunes a running one, as the hop transmission relies on), LE CS Test End
// stops it. Both answer with a Command Status event. Tests may make a chosen channel fail.
#include <cstdio>

#include "chipsim/chip_model.h"
#include "chipsim/hci_wire.h"

namespace chipsim {

namespace {

// Channel-sounding test channels: 2 to 76 without the advertising band 23 to 25.
bool is_cs_channel(long ch) { return ch >= 2 && ch <= 76 && (ch < 23 || ch > 25); }

// Fixed part of the LE CS Test parameters; the override parameters follow, their count at 29.
constexpr size_t CS_MAIN_MODE = 0, CS_ROLE = 4, CS_TX_POWER = 14, CS_T_SW_TIME = 19, CS_TONE_ANTENNA_CONFIG = 20,
                 CS_OVERRIDE_CONFIG = 27, CS_OVERRIDE_LEN = 29, CS_CHANNEL_LEN = 30, CS_FIRST_CHANNEL = 31;
constexpr uint32_t CS_OVERRIDE_CHANNEL_LIST = 0x0001;
constexpr uint32_t CS_OVERRIDE_TONE_EXTENSION = 0x0008;  // T_PM_Tone_Ext follows the channel list
constexpr long CS_DEFAULT_CHANNEL = 2;
constexpr uint8_t CS_MAIN_MODE_MIN = 1, CS_MAIN_MODE_MAX = 3, CS_ROLE_MAX = 1;

std::string mode2_note(const Bytes& params, long channel, std::optional<uint8_t> tone_extension, bool retuned) {
  char text[160];
  std::snprintf(text, sizeof text, "mode %u tone on ch %ld, power 0x%02X, T_SW 0x%02X, antenna config %u",
                params[CS_MAIN_MODE], channel, params[CS_TX_POWER], params[CS_T_SW_TIME],
                params[CS_TONE_ANTENNA_CONFIG]);
  std::string note = text;
  if (tone_extension) note += ", tone extension " + std::to_string(*tone_extension);
  if (retuned) note += ", retuned";
  return note;
}

}  // namespace

ChipModel::Reply ChipModel::on_cs_test(const Bytes& params) {
  const size_t override_len = params[CS_OVERRIDE_LEN];
  if (params.size() != CS_TEST_FIXED_LEN + override_len)
    return error(hci_status::INVALID_PARAMETERS, "parameter length does not match the override parameters");
  ParamReader config(params);
  config.skip(CS_OVERRIDE_CONFIG);
  const uint32_t override_config = config.take(2);
  long channel = CS_DEFAULT_CHANNEL;
  std::optional<uint8_t> tone_extension;
  if (override_config & CS_OVERRIDE_CHANNEL_LIST) {
    const size_t count = params[CS_CHANNEL_LEN];
    if (override_len < 2 || count == 0 || CS_FIRST_CHANNEL + count > params.size())
      return error(hci_status::INVALID_PARAMETERS, "bad channel list");
    channel = params[CS_FIRST_CHANNEL];
    if ((override_config & CS_OVERRIDE_TONE_EXTENSION) && CS_FIRST_CHANNEL + count < params.size())
      tone_extension = params[CS_FIRST_CHANNEL + count];
  }
  const uint8_t main_mode = params[CS_MAIN_MODE], role = params[CS_ROLE];
  if (main_mode < CS_MAIN_MODE_MIN || main_mode > CS_MAIN_MODE_MAX)
    return error(hci_status::INVALID_PARAMETERS, "main mode " + std::to_string(main_mode) + " out of range");
  if (role > CS_ROLE_MAX) return error(hci_status::INVALID_PARAMETERS, "role " + std::to_string(role) + " out of range");
  if (!is_cs_channel(channel)) return error(hci_status::INVALID_PARAMETERS, "channel " + std::to_string(channel));
  if (auto failure = cs_channel_failures_.find(static_cast<int>(channel)); failure != cs_channel_failures_.end()) {
    if (failure->second == CsChannelFailure::REFUSE)
      return error(hci_status::COMMAND_DISALLOWED, "ch " + std::to_string(channel) + " made to fail");
    Reply silent;
    silent.silent = true;
    silent.note = "ch " + std::to_string(channel) + " made to fail";
    return silent;
  }
  const bool retuned = radio_.state(now()).activity == RadioActivity::CS_TONE;
  radio_.start_cs_tone(static_cast<int>(channel));
  Reply reply;
  reply.note = mode2_note(params, channel, tone_extension, retuned);
  return reply;
}

ChipModel::Reply ChipModel::on_cs_test_end(const Bytes&) {
  if (!radio_.end_cs_tone()) return error(hci_status::COMMAND_DISALLOWED, "no CS test running");
  Reply reply;
  reply.note = "tone off";
  return reply;
}

void ChipModel::fail_cs_test_on_channel(int channel, CsChannelFailure how) {
  std::lock_guard lock(mutex_);
  cs_channel_failures_[channel] = how;
}

void ChipModel::clear_cs_channel_failures() {
  std::lock_guard lock(mutex_);
  cs_channel_failures_.clear();
}

}  // namespace chipsim
