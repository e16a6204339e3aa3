// Arbitrary shell text through word splitting and the txtest-shaped option parser: any input
// either parses to allowed values or is refused, never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app_cmds/option_parser.h"

namespace {

const OptionParser& parser() {
  static const OptionParser p = [] {
    OptionParser built("txtest", "TX test");
    built.add_int("--chan", {0, 1, 2, 39, 76}, "[0-76]", 0, "channel")
        .add_int("--pwr", {-20, -10, 0, 10}, "[-20,-10,0,10]", 0, "power")
        .add_flag("--infinite", "enable infinite TX")
        .add_text("--ant_id", "");
    return built;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto words = split_words(text);
  if (!words) return 0;
  std::string error;
  const auto args = parser().parse(*words, &error);
  if (!args) return 0;
  const int chan = args->get_int("--chan");
  const auto& allowed = parser().allowed("--chan");
  bool found = false;
  for (int v : allowed) found = found || v == chan;
  if (!found) std::abort();  // a parsed value outside its choices would reach the chip
  (void)parser().help_text();
  return 0;
}
