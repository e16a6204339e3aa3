#include "co_hci/hci_pkt.h"

using hci_fields::read_le;
using hci_fields::Slot;

namespace {
// Read Local Version Information: HCI version, revision, LMP version, manufacturer, subversion.
constexpr size_t VERSION_ANSWER_LEN = 15;
constexpr Slot VERSION_HCI_VER{7, 1};
constexpr Slot VERSION_LMP_SUBVERSION{13, 2};
}  // namespace

HciReset::HciReset()
    : CompleteEventCommand(OPCodes::HCI_RESET, hci_fields::STATUS_ONLY_ANSWER_LEN) {}

HciReadVersion::HciReadVersion()
    : CompleteEventCommand(OPCodes::HCI_READ_VER_OPCODE, VERSION_ANSWER_LEN) {}

void HciReadVersion::store_results(const Bytes& packet) {
  hci_ver = static_cast<int>(read_le(packet, VERSION_HCI_VER));
  lmp_subversion = static_cast<int>(read_le(packet, VERSION_LMP_SUBVERSION));
}
