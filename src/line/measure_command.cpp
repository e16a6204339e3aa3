#include "line/measure_command.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

namespace line {

namespace {

constexpr int EXIT_PASS = 0;
constexpr int EXIT_FAIL = 1;
constexpr const char* STEPS[] = {"tx_current", "rx_current", "retention"};
constexpr size_t MAX_READING_CHARS = 64;  // a longer first line is no reading
constexpr int DRAIN_POLL_MS = 50;
constexpr const char* MICRO_SIGNS[] = {"\xC2\xB5", "\xCE\xBC"};  // U+00B5, U+03BC in UTF-8

// "12.5", "-3e-6 A", "4.1mA", "250 uA", "1.8 µA" (the micro sign or the Greek mu, in UTF-8)
const std::regex READING(
    R"(^\s*([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)\s*((?:\xC2\xB5|\xCE\xBC)?[A-Za-z%]{1,8})?\s*$)");

// Reads a pipe on its own thread, keeping the first `MEASURE_OUTPUT_KEPT` bytes; once told the
// command has ended, it takes what is already there and stops, so a child that keeps the pipe
// open holds nothing up.
class OutputReader {
 public:
  explicit OutputReader(int fd) : fd_(fd), thread_([this] { read_all(); }) {}
  std::string finish() {
    ended_.store(true);
    thread_.join();
    return std::move(kept_);
  }

 private:
  void read_all() {
    char buffer[4096];
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      const bool was_ended = ended_.load();
      if (was_ended && kept_.size() >= MEASURE_OUTPUT_KEPT) return;
      if (::poll(&ready, 1, was_ended ? 0 : DRAIN_POLL_MS) <= 0) {
        if (was_ended) return;
        continue;
      }
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      kept_.append(buffer, std::min(size_t(got), MEASURE_OUTPUT_KEPT - std::min(kept_.size(), MEASURE_OUTPUT_KEPT)));
    }
  }

  int fd_;
  std::atomic<bool> ended_{false};
  std::string kept_;
  std::jthread thread_;
};

void read_value(const std::string& output, VerdictSource& source) {
  const std::string first = output.substr(0, output.find('\n'));
  std::smatch match;
  if (first.size() > MAX_READING_CHARS || !std::regex_match(first, match, READING)) return;
  const double value = std::strtod(match[1].str().c_str(), nullptr);
  if (!std::isfinite(value)) return;
  source.value = value;
  source.unit = match[4].str();
  // The micro sign and the Greek mu are one prefix, and so is "u": one unit is one text in the
  // records, so their figures are never split between units.
  for (const char* micro : MICRO_SIGNS)
    if (source.unit.rfind(micro, 0) == 0) source.unit.replace(0, std::strlen(micro), "u");
}

}  // namespace

const char* measure_step(chip_test::VerdictPair pair) { return STEPS[static_cast<int>(pair)]; }

MeasureAnswer interpret_measurement(const chip_test::ProcessOutcome& run, const std::string& output,
                                    const std::string& call) {
  using chip_test::ProcessEnd;
  MeasureAnswer answer;
  answer.source.instrument = true;
  if (run.end == ProcessEnd::ABORTED) {
    answer.kind = MeasureAnswer::Kind::STOPPED;
    return answer;
  }
  if (run.end == ProcessEnd::NOT_STARTED) answer.problem = "measurement command could not be started (" + call + "): " + run.error;
  else if (run.end == ProcessEnd::TIMED_OUT) answer.problem = "measurement command timed out (" + call + ")";
  else if (run.end != ProcessEnd::EXITED) answer.problem = "measurement command did not exit normally (" + call + ")";
  else if (run.exit_code != EXIT_PASS && run.exit_code != EXIT_FAIL)
    answer.problem = "measurement command exited with " + std::to_string(run.exit_code) + " (" + call +
                     "): 0 is Pass, 1 is Fail, anything else a station fault";
  if (!answer.problem.empty()) return answer;
  answer.kind = run.exit_code == EXIT_PASS ? MeasureAnswer::Kind::PASS : MeasureAnswer::Kind::FAIL;
  read_value(output, answer.source);
  return answer;
}

std::optional<MeasureCommand> MeasureCommand::from_environment(double timeout_s) {
  const char* text = std::getenv(ENV_MEASURE);
  if (auto command = text ? chip_test::HarnelCommand::parse(text) : std::nullopt) return MeasureCommand(*command, timeout_s);
  return std::nullopt;
}

std::optional<std::string> MeasureCommand::missing() const {
  if (auto problem = command_.missing()) return "measurement command: " + *problem;
  return std::nullopt;
}

MeasureAnswer MeasureCommand::measure(chip_test::VerdictPair pair, const std::string& board, const Environment& slot,
                                      std::stop_token stop) const {
  std::vector<std::string> args = command_.leading_args;
  args.push_back(measure_step(pair));
  args.push_back(board);
  std::string call = command_.program;
  for (const std::string& arg : args) call += " " + arg;
  // A pipe read as it fills: any amount of output never blocks the command nor fills a disk.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return interpret_measurement({chip_test::ProcessEnd::NOT_STARTED, 0, "no pipe"}, {}, call);
  OutputReader reader(ends[0]);
  chip_test::ProcessLimits limits;
  limits.timeout_s = timeout_s_;
  const chip_test::ProcessOutcome run = chip_test::run_process(command_.program, args, limits, std::move(stop), {slot, ends[1]});
  ::close(ends[1]);
  const std::string output = reader.finish();
  ::close(ends[0]);
  return interpret_measurement(run, output, call);
}

}  // namespace line
