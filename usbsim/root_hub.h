#pragma once
// CRootHub: the root hub of the emulated bus, device 1 on bus 1, parent of
// every printer port as on a real machine (libusb links each device to its
// parent and reads port numbers from the sysfs names). It answers the
// standard requests a program may send a hub it has no business with -
// descriptors, status, configuration - and stalls everything else.

#include <cstdint>
#include <vector>

#include "usb_function.h"

namespace velmora::usbsim {

class CRootHub final : public IUsbFunction {
public:
    explicit CRootHub(std::uint8_t bPorts);

    int ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data) override;
    bool AnswersAtOnce() const override { return true; }
    bool ResetPort() override { return true; }

private:
    std::vector<std::uint8_t> m_vecDevice;
    std::vector<std::uint8_t> m_vecConfiguration;
};

} // namespace velmora::usbsim
