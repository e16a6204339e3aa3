#pragma once
// Runs the sondel executable as a user runs it and collects its exit status and both streams.
// Header-only: the program's path is known to each test program, not to the support library.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sondel_environment.h"

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program with its input from /dev/null (or `input`), capturing both streams; `shell_before`
// runs in the same shell first (it may change the working directory).
inline RunResult run_sondel(const std::vector<std::string>& args, const std::string& input = "",
                            const std::string& shell_before = "") {
  // CTest runs tests side by side: each gets files of its own.
  const std::string dir = testing::TempDir() + "entry_" + std::to_string(::getpid()) + "_";
  const std::string out = dir + "out.txt", err = dir + "err.txt", in = dir + "in.txt";
  std::ofstream(in) << input;
  std::string command = CLEAR_SONDEL_ENVIRONMENT + shell_before + quote(SONDEL_BINARY);
  for (const auto& a : args) command += " " + quote(a);
  command += " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
  RunResult run;
  int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
