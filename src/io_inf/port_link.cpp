#include "io_inf/port_link.h"

#include "io_inf/network_link.h"
#include "io_inf/port_address.h"
#include "io_inf/serial_link.h"

std::unique_ptr<PortLink> make_port_link(LinkSettings settings, WriteQueue& queue, const CommandRegistry& waiting,
                                         IoThread& io, PortLink::PacketHandler on_packet, PortLink::Tap tap) {
  if (!is_network_port(settings.port_name))
    return std::make_unique<SerialLink>(std::move(settings), queue, waiting, io, std::move(on_packet), std::move(tap));
  NetworkAddress address = parse_network_address(settings.port_name);
  return std::make_unique<NetworkLink>(std::move(address), std::move(settings), queue, waiting, io,
                                       std::move(on_packet), std::move(tap));
}
