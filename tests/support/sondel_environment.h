#pragma once
// A setting made in the shell that runs ctest (SONDEL_AIR_SEED=3, SONDEL_RECORDS=...) must not
// change what a test sees: every test that starts the program or reads the environment clears
// the SONDEL_ variables first, by one of these.
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// Shell words that unset every SONDEL_ variable, for a command run through the shell.
inline constexpr const char* CLEAR_SONDEL_ENVIRONMENT = "unset $(env | sed -n 's/^\\(SONDEL_[A-Za-z0-9_]*\\)=.*/\\1/p'); ";

// Unsets every SONDEL_ variable of this process (and so of the programs it starts).
inline void clear_sondel_environment() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string setting(*entry);
    if (setting.rfind("SONDEL_", 0) == 0) names.push_back(setting.substr(0, setting.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}
