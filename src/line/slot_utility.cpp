/*
 * Runs the utility's program with its leading arguments first, then the caller's arguments, with
 * the slot's environment added.
 */
#include "line/slot_utility.h"

#include "utility/dbg_print.h"

namespace line {

Environment slot_environment(int slot, const std::string& port) {
  return {{ENV_SLOT, std::to_string(slot)}, {ENV_PORT, port}};
}

int SlotUtility::run(const std::vector<std::string>& args) {
  const chip_test::HarnelCommand& command = utility_.command();
  ChildSpec spec;
  spec.program = command.program;
  spec.args = command.leading_args;
  spec.environment = environment_;
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  const ChildRun run = run_child(spec);
  // A child that could not start, or did not exit normally, has no exit code to pass on, so it is
  // logged and reported as UTILITY_NOT_RUN.
  if (!run.started || !run.exited) {
    dbg_print(DbgLevel::ERROR, "harnel_util " + std::string(run.started ? "did not exit normally" : "could not be started") +
                                   " (" + describe(args) + ")" + (run.error.empty() ? "" : ": " + run.error));
    return chip_test::UTILITY_NOT_RUN;
  }
  return run.exit_code;
}

}  // namespace line
