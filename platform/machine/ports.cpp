#include "platform/machine/ports.h"

#include <vector>

#include "platform/machine/clock.h"

namespace {

// Input status register 1 of the VGA (colour address): bit 3 vertical retrace, bit 0 blanking.
// A poll that would read the same bit 3 again waits for its next change instead of spinning, and
// then answers with the changed bit, however late the host woke.
class VgaStatusPort : public PortDevice {
public:
    bool claims(std::uint16_t port) const override { return port == 0x3da; }
    std::uint8_t read(std::uint16_t) override
    {
        clock_sync();
        const Ticks now = clock_now();
        bool retrace = in_vertical_retrace(now);
        if (read_before_ && retrace == last_retrace_) {
            clock_wait_until(next_retrace_change(now));
            retrace = !last_retrace_;
        }
        read_before_ = true;
        last_retrace_ = retrace;
        return retrace ? 0x09 : 0x00;
    }
    void write(std::uint16_t, std::uint8_t) override {}

private:
    bool read_before_ = false;
    bool last_retrace_ = false;
};

std::vector<std::shared_ptr<PortDevice>>& devices()
{
    static std::vector<std::shared_ptr<PortDevice>> list;
    return list;
}

} // namespace

std::uint8_t port_in(std::uint16_t port)
{
    for (auto& device : devices())
        if (device->claims(port)) return device->read(port);
    return 0xff;  // nothing answers: the bus floats high
}

void port_out(std::uint16_t port, std::uint8_t value)
{
    for (auto& device : devices())
        if (device->claims(port)) {
            device->write(port, value);
            return;
        }
}

void ports_attach(std::shared_ptr<PortDevice> device) { devices().push_back(std::move(device)); }

void ports_reset()
{
    devices().clear();
    devices().push_back(std::make_shared<VgaStatusPort>());
}
