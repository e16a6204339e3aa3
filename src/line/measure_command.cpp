#include "line/measure_command.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>

namespace line {

namespace {

constexpr int EXIT_PASS = 0;
constexpr int EXIT_FAIL = 1;
constexpr const char* STEPS[] = {"tx_current", "rx_current", "retention"};
constexpr size_t OUTPUT_LIMIT = 4096;
constexpr size_t MAX_READING_CHARS = 64;  // a longer first line is no reading

// "12.5", "-3e-6 A", "4.1mA", "250 uA"
const std::regex READING(R"(^\s*([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)\s*([A-Za-z%]{1,8})?\s*$)");

void read_value(const std::string& output, VerdictSource& source) {
  const std::string first = output.substr(0, output.find('\n'));
  std::smatch match;
  if (first.size() > MAX_READING_CHARS || !std::regex_match(first, match, READING)) return;
  const double value = std::strtod(match[1].str().c_str(), nullptr);
  if (!std::isfinite(value)) return;
  source.value = value;
  source.unit = match[4].str();
}

}  // namespace

const char* measure_step(chip_test::VerdictPair pair) { return STEPS[static_cast<int>(pair)]; }

MeasureAnswer interpret_measurement(const chip_test::ProcessOutcome& run, const std::string& output,
                                    const std::string& call) {
  using chip_test::ProcessEnd;
  MeasureAnswer answer;
  answer.source.instrument = true;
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

MeasureAnswer MeasureCommand::measure(chip_test::VerdictPair pair, const std::string& board, const Environment& slot) const {
  std::vector<std::string> args = command_.leading_args;
  args.push_back(measure_step(pair));
  args.push_back(board);
  std::string call = command_.program;
  for (const std::string& arg : args) call += " " + arg;
  // The output goes to a nameless file, so any amount of it never blocks the command; only its
  // start is read.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> output(std::tmpfile(), &std::fclose);
  if (!output) return interpret_measurement({chip_test::ProcessEnd::NOT_STARTED, 0, "no temporary file"}, {}, call);
  chip_test::ProcessLimits limits;
  limits.timeout_s = timeout_s_;
  const chip_test::ProcessOutcome run =
      chip_test::run_process(command_.program, args, limits, {}, {slot, ::fileno(output.get())});
  std::string start(OUTPUT_LIMIT, '\0');
  const ssize_t got = ::pread(::fileno(output.get()), start.data(), start.size(), 0);
  start.resize(got > 0 ? size_t(got) : 0);
  return interpret_measurement(run, start, call);
}

}  // namespace line
