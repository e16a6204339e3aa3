/*
 * Builds the link a port string asks for: a serial link when the string has no scheme, otherwise a
 * network link from the parsed address. A malformed network address throws SerialError from the
 * parse before any link is built.
 */
#include "io_inf/port_link.h"

#include "io_inf/network_link.h"
#include "io_inf/port_address.h"
#include "io_inf/serial_link.h"

std::unique_ptr<PortLink> make_port_link(LinkSettings settings, WriteQueue& queue, const CommandRegistry& waiting,
                                         IoThread& io, PortLink::PacketHandler on_packet, PortLink::Tap tap) {
  // Copied first: `settings` is moved into the link below, and the prefix is still needed after
  // that.
  const std::string prefix = settings.log_prefix;
  std::unique_ptr<PortLink> link;
  if (!is_network_port(settings.port_name))
    link = std::make_unique<SerialLink>(std::move(settings), queue, waiting, io, std::move(on_packet), std::move(tap));
  else
    link = std::make_unique<NetworkLink>(parse_network_address(settings.port_name), std::move(settings), queue,
                                         waiting, io, std::move(on_packet), std::move(tap));
  link->set_log_prefix(prefix);
  return link;
}
