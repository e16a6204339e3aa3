#pragma once
// The shared halves of every command class: packing from declared fields, and the two ways an
// answer is recognised (a Command Complete event for the opcode, or any packet long enough).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "co_hci/hci_command.h"
#include "co_hci/hci_fields.h"

// Packs the opcode and the parameter fields a class declares.
class DeclaredCommand : public HciCommand {
 public:
  Bytes pack_cmd() const final;

 protected:
  DeclaredCommand(uint16_t opcode, size_t read_back_len);
  // Parameters after the header, in wire order. May throw HciInvalidArgument.
  virtual std::vector<hci_fields::Field> params() const { return {}; }
};

// Answered by a Command Complete event carrying the object's opcode and a status.
class CompleteEventCommand : public DeclaredCommand {
 public:
  void handle_response(const Bytes& packet) final;

 protected:
  enum class ResultsKept { ON_SUCCESS, WHATEVER_STATUS };
  CompleteEventCommand(uint16_t opcode, size_t read_back_len,
                       ResultsKept kept = ResultsKept::ON_SUCCESS);
  // Reads the return values of a matching answer, which holds at least read_back_len bytes.
  virtual void store_results(const Bytes& /*packet*/) {}

 private:
  bool is_answer(const Bytes& packet) const;
  ResultsKept kept_;
};

// Channel-sounding test commands: the first packet of 7 bytes or more completes them, whatever
// it says, and no status is kept.
class CsTestCommand : public DeclaredCommand {
 public:
  void handle_response(const Bytes& packet) final;

 protected:
  explicit CsTestCommand(uint16_t opcode);
};
