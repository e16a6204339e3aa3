#pragma once
// The shared halves of every command class: packing from declared parameter fields, and reading
// the answer from declared return values (a Command Complete event for the object's opcode, or,
// for the channel-sounding tests, a Command Status or Command Complete event for it).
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

// Answered by a Command Complete event carrying the object's opcode, a status and the return
// values of `layout`; an answer shorter than the layout is not the answer.
class CompleteEventCommand : public DeclaredCommand {
 public:
  void handle_response(const Bytes& packet) final;

 protected:
  enum class ResultsKept { ON_SUCCESS, WHATEVER_STATUS };
  // `layout` must outlive the object (the classes use static tables).
  explicit CompleteEventCommand(uint16_t opcode, hci_fields::AnswerLayout layout = {},
                                ResultsKept kept = ResultsKept::ON_SUCCESS);
  virtual void store_results(const hci_fields::ReturnValues& /*values*/) {}

 private:
  bool is_answer(const Bytes& packet) const;
  hci_fields::AnswerLayout layout_;
  ResultsKept kept_;
};

// Channel-sounding test commands: completed by a Command Status or a Command Complete event
// for their own opcode, whose status they keep.
class CsTestCommand : public DeclaredCommand {
 public:
  void handle_response(const Bytes& packet) final;

 protected:
  explicit CsTestCommand(uint16_t opcode);
};
