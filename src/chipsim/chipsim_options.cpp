/*
 * Builds the documentation of sondel-chipsim's command line as constant tables and gathers them
 * into one ProgramDoc. The tables hold the options, each marked as a flag or as taking a value
 * with a placeholder, plus the exit statuses and the files the program touches. chipsim_doc hands
 * out that one object. The entry point passes it to render_help both for --help and after a usage
 * error.
 */
#include "chipsim/chipsim_options.h"

#include <array>

namespace chipsim {

namespace {

using Kind = OptionDoc::Kind;
constexpr const char* OPTIONS_SECTION = "options";

// The parser in chipsim_main.cpp matches these same option names by its own code, so an option
// added here also needs a handler there. It also accepts -h, which is not listed.
constexpr std::array OPTIONS = {
    OptionDoc{"--link", Kind::VALUE, "PATH",
              "stable path of the port, a link to the pseudo-terminal (default /tmp/sondel-chipsim)", OPTIONS_SECTION},
    OptionDoc{"--ate-tag", Kind::VALUE, "HEX12", "the tag the ATE tag command answers (12 hex digits, default 0102030a0b0c)",
              OPTIONS_SECTION},
    OptionDoc{"--baud", Kind::VALUE, "N", "pace both directions as a UART at N baud (0, the default: no pacing)",
              OPTIONS_SECTION},
    OptionDoc{"--family", Kind::VALUE, "NAME", "family the crystal trim behaves like (QV-A/VALLEN ... QV-E/LUNDRA)",
              OPTIONS_SECTION},
    OptionDoc{"--trace", Kind::FLAG, "",
              "a readable line per command and the radio's state on the error stream, with the offset a frequency "
              "meter would read while a carrier runs",
              OPTIONS_SECTION},
    OptionDoc{"--help", Kind::FLAG, "", "this text", OPTIONS_SECTION},
    OptionDoc{"--version", Kind::FLAG, "", "print the program's version and exit", OPTIONS_SECTION},
};

// These match the entry point: 0 after sigwait returns, EXIT_FAILURE when building or starting the
// chip throws, and EXIT_USAGE from usage_error.
constexpr std::array EXIT_STATUSES = {
    NamedText{"0", "stopped by SIGINT or SIGTERM"},
    NamedText{"1", "the pseudo-terminal or its link could not be made"},
    NamedText{"2", "usage: an unknown option, a missing or bad value"},
};

// Uses DEFAULT_LINK_PATH itself, so the documented path follows the constant. PtyHost::close
// removes the link only while it still points at the chip's own device.
constexpr std::array FILES = {
    NamedText{DEFAULT_LINK_PATH, "the default link to the chip's pseudo-terminal, removed when it stops"},
};

}  // namespace

const ProgramDoc& chipsim_doc() {
  // A function-local static is built once, on the first call, and that start-up is thread-safe in
  // C++. The returned reference stays valid until the program ends.
  static const ProgramDoc doc{
      "sondel-chipsim",
      "virtual BLE radio chip on a pseudo-terminal",
      "Serves the virtual chip on a pseudo-terminal until SIGINT or SIGTERM.",
      "Serves a model of the chip firmware on a pseudo-terminal behind a stable path until interrupted. It "
      "answers the HCI commands sondel sends (radio tests with packet counts, registers, crystal trims, RSSI and "
      "frequency offset, service commands, channel-sounding tests), so sondel --port PATH or any other HCI tool "
      "can be tried without hardware.",
      OPTIONS,
      {},
      EXIT_STATUSES,
      FILES,
      "sondel(1)",
  };
  return doc;
}

}  // namespace chipsim
