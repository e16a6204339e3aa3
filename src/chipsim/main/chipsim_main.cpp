// sondel-chipsim: serves the virtual chip on a pseudo-terminal until interrupted, so any HCI
// tool (or sondel itself) can be pointed at its link path.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "chipsim/chipsim_options.h"
#include "chipsim/virtual_chip.h"
#include "quorvel_hw/co_bt_defines.h"
#include "ui_res/version.h"

namespace {

// Matches exit status 2 in the documented exit statuses.
constexpr int EXIT_USAGE = 2;

// Prints the message, then the full help, to the error stream and exits. Because it never returns,
// a setter that calls it ends parsing there.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "sondel-chipsim: " << message << "\n" << render_help(chipsim::chipsim_doc());
  std::exit(EXIT_USAGE);
}

int to_int(const std::string& option, const std::string& text) {
  try {
    size_t used = 0;
    // std::stoi skips leading whitespace and stops at the first non-digit. `used` is how far it
    // got.
    const int value = std::stoi(text, &used);
    // Accepts only text converted in full and not negative. "9600" passes, while "96k" (not fully
    // used) and "-1" fail. Out-of-range text throws and lands in the usage error too.
    if (used == text.size() && value >= 0) return value;
  } catch (const std::exception&) {
  }
  // Reached on every rejection. Since usage_error never returns, no value is needed after it.
  usage_error(option + " needs a whole number, got '" + text + "'");
}

chipsim::ChipConfig parse_args(int argc, char** argv) {
  chipsim::ChipConfig config;
  // Set before parsing so that --link overrides it.
  config.link_path = chipsim::DEFAULT_LINK_PATH;
  // Maps each option that takes a value to a setter writing into `config`. The setters hold
  // `config` by reference, so they are only valid inside this function.
  const std::map<std::string, std::function<void(const std::string&)>> valued{
      {"--link", [&](const std::string& v) { config.link_path = v; }},
      {"--ate-tag", [&](const std::string& v) { config.ate_tag = v; }},
      {"--baud", [&](const std::string& v) { config.pace_baud = to_int("--baud", v); }},
      {"--family",
       [&](const std::string& v) {
         auto family = chip_family_from_text(v);
         if (!family) usage_error("unknown family '" + v + "'");
         config.family = *family;
       }},
  };
  // Arguments are handled in order, so an unknown option before --help ends with the usage error
  // instead of the help.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << render_help(chipsim::chipsim_doc());
      std::exit(0);
    }
    if (arg == "--version") {
      std::cout << "sondel-chipsim " << TOOL_VERSION << "\n";
      std::exit(0);
    }
    // "--trace=1" does not match here. It reaches the lookup below as "--trace", which is not a
    // valued option, and gives a usage error.
    if (arg == "--trace") {
      config.trace = true;
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first '=', so a value may itself contain '='.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto option = valued.find(arg);
    if (option == valued.end()) usage_error("unknown option '" + arg + "'");
    // Otherwise the next argument is taken as the value even if it looks like an option: "--link
    // --trace" sets the link path to "--trace".
    if (!value) {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      value = argv[++i];
    }
    // A repeated option simply overwrites the earlier value.
    option->second(*value);
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  // Parsing runs first, so bad arguments exit before any signal handling or chip setup.
  chipsim::ChipConfig config = parse_args(argc, argv);

  // Block the stop signals before any thread starts so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads created after this inherit the blocked mask.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Any std::exception from building, starting or stopping the chip, such as PtyHost's
  // std::runtime_error, ends in exit status 1.
  try {
    chipsim::VirtualChip chip(config);
    chip.start();
    std::cout << "Virtual chip serving on " << chip.port_path() << " (" << chip.device_path() << ")"
              << std::endl;
    int received = 0;
    // A stop signal that arrived earlier is still pending while blocked, so sigwait returns it at
    // once and an early Ctrl-C is not lost. Which signal arrived is not used.
    sigwait(&stop_signals, &received);
    // Stops explicitly before the chip leaves scope.
    chip.stop();
  } catch (const std::exception& e) {
    std::cerr << "sondel-chipsim: " << e.what() << "\n";
    return EXIT_FAILURE;
  }
  return 0;
}
