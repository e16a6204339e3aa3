/*
 * Defines HCI Reset, which expects no answer fields, and Read Local Version Information, whose
 * 8-byte answer is parsed whole although only hci_ver and lmp_subversion are kept.
 */
#include "co_hci/hci_pkt.h"

using hci_fields::ReturnField;

namespace {
constexpr ReturnField VERSION_ANSWER[] = {{"hci_ver", 1},          {"hci_revision", 2},
                                          {"lmp_version", 1},      {"manufacturer_name", 2},
                                          {"lmp_subversion", 2}};
}  // namespace

HciReset::HciReset() : CompleteEventCommand(OPCodes::HCI_RESET) {}

HciReadVersion::HciReadVersion() : CompleteEventCommand(OPCodes::HCI_READ_VER_OPCODE, VERSION_ANSWER) {}

void HciReadVersion::store_results(const hci_fields::ReturnValues& values) {
  hci_ver = static_cast<int>(values["hci_ver"]);
  lmp_subversion = static_cast<int>(values["lmp_subversion"]);
}
