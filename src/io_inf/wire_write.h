#pragma once
// Unix only. Writing to a port's descriptor from any thread, as a write without a write time-out does:
// blocks until every byte is handed over, waiting for room when the descriptor is full.
#include <atomic>
#include <optional>
#include <string>

#include "co_hci/hci_command.h"

enum class WireKind { TERMINAL, SOCKET };

// Gives the error text, or nothing when all went out. Gives up when `closing` is set while
// waiting for room. A socket whose peer has gone reports an error instead of a signal.
std::optional<std::string> write_all(int fd, const Bytes& bytes, const std::atomic<bool>& closing, WireKind kind);

// The text of the last system error.
std::string errno_text();
