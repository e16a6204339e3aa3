#pragma once
// The BLE RF channels as the LE test commands number them: channel k lies at 2402 + 2k MHz.

inline constexpr int BLE_CHANNELS = 40;
inline constexpr int BLE_BASE_FREQ_MHZ = 2402;
inline constexpr int BLE_CHANNEL_SPACING_MHZ = 2;

constexpr int ble_channel_freq_mhz(int channel) { return BLE_BASE_FREQ_MHZ + BLE_CHANNEL_SPACING_MHZ * channel; }
