// The I/O port bus of the virtual PC and the devices on it.
#pragma once

#include <cstdint>
#include <memory>

// A device on the bus answers the ports it claims.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual bool claims(std::uint16_t port) const = 0;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

std::uint8_t port_in(std::uint16_t port);
void port_out(std::uint16_t port, std::uint8_t value);

// Plug a device into the bus, after those already there.
void ports_attach(std::shared_ptr<PortDevice> device);
// Remove every device but the VGA's status port.
void ports_reset();
