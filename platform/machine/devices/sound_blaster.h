// The Sound Blaster card of the virtual PC: its digital sound processor (DSP) on the port bus.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/machine/ports.h"

// The DSP's ports at base + 0x0 .. base + 0xF. Writing 1 then 0 to base + 6 resets it; then the
// read-data port (base + 0xA) presents 0xAA and bit 7 of the read-buffer status port (base + 0xE)
// says a byte is waiting. Before the first reset the data port reads 0xFF. The card takes
// commands at base + 0xC and reports itself always ready for them; the sound itself does not go
// through the ports (the player hands its samples to the card directly).
class SoundBlasterDsp : public PortDevice {
public:
    explicit SoundBlasterDsp(std::uint16_t base) : base_(base) {}
    bool claims(std::uint16_t port) const override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t base() const { return base_; }

private:
    std::uint8_t answer(std::uint16_t offset);

    std::uint16_t base_;
    bool in_reset_ = false;       // 1 written to the reset port, 0 not yet
    bool data_waiting_ = false;   // a byte in the read buffer
    std::uint8_t data_ = 0xff;    // the byte the data port presents
};

// Plug the card in at base (host settings: ZENOLITH_BLASTER), or none when base is 0.
void sound_blaster_attach(int base);
