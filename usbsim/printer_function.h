#pragma once
// CPrinterFunction: a virtual printer of the in-process bus during one stay
// on the bus, reached through a connection of the bus. The connection belongs
// to that stay: once the printer leaves (detach, reset into another mode,
// unplug) every transfer on it fails with USB_ERROR_NO_DEVICE, and the
// printer's next arrival is a new node with a new connection. The connection
// also carries the printer's latency.

#include <memory>

#include "plugin/device/usb_transport.h"
#include "usb_function.h"

namespace velmora::sim { class CDfuPrinter; }

namespace velmora::usbsim {

class CPrinterFunction final : public IUsbFunction {
public:
    CPrinterFunction(sim::CDfuPrinter& printer, std::unique_ptr<device::IUsbConnection> pConnection);

    int ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data) override;
    bool AnswersAtOnce() const override;
    bool ResetPort() override;

private:
    sim::CDfuPrinter& m_printer;
    const std::unique_ptr<device::IUsbConnection> m_pConnection;
};

} // namespace velmora::usbsim
