#pragma once
// The window's colour set, as RGB text that any toolkit takes.

struct ColorCodes {
  static constexpr const char* COLOR_PRIMARY = "#1e88e5";
  static constexpr const char* COLOR_PRIMARY_DARK = "#005cb2";
  static constexpr const char* COLOR_PRIMARY_LIGHT = "#6ab7ff";
  static constexpr const char* COLOR_SECONDARY = "#c6ff00";
  static constexpr const char* COLOR_SECONDARY_DARK = "#90cc00";
  static constexpr const char* COLOR_SECONDARY_LIGHT = "#fdff58";
};
