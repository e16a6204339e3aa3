#pragma once
// The two failures the transport reports to its callers, and the serial library's own.
#include <stdexcept>
#include <string>

struct HciTimeoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HciInvalidArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct SerialError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
