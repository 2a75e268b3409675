#include "platform/machine/devices/sound_blaster.h"

#include "platform/machine/trace.h"

namespace {

void trace_port(const char* dir, std::uint16_t port, std::uint8_t value)
{
    if (trace_enabled())
        TraceEvent("port").field("dir", dir).field("port", static_cast<int>(port)).field("value", static_cast<int>(value)).emit();
}

} // namespace

bool SoundBlasterDsp::claims(std::uint16_t port) const { return port >= base_ && port <= base_ + 0xf; }

std::uint8_t SoundBlasterDsp::answer(std::uint16_t offset)
{
    switch (offset) {
    case 0xa:  // read data: the byte stays presented; it is no longer "waiting" once read
        data_waiting_ = false;
        return data_;
    case 0xc:  // write-buffer status: bit 7 clear, ready for a command
        return 0x00;
    case 0xe:  // read-buffer status: bit 7 set while a byte waits
        return data_waiting_ ? 0xff : 0x7f;
    default:
        return 0xff;
    }
}

std::uint8_t SoundBlasterDsp::read(std::uint16_t port)
{
    const std::uint8_t value = answer(static_cast<std::uint16_t>(port - base_));
    trace_port("in", port, value);
    return value;
}

void SoundBlasterDsp::write(std::uint16_t port, std::uint8_t value)
{
    trace_port("out", port, value);
    if (port - base_ != 6) return;
    if (value & 1) {
        // Reset begins: the read buffer is cleared.
        in_reset_ = true;
        data_waiting_ = false;
    } else if (in_reset_) {
        // Reset ends: the DSP has initialised itself and says so.
        in_reset_ = false;
        data_ = 0xaa;
        data_waiting_ = true;
    }
}

void sound_blaster_attach(int base)
{
    if (base <= 0) return;
    ports_attach(std::make_shared<SoundBlasterDsp>(static_cast<std::uint16_t>(base)));
}
