#include "printer_function.h"

namespace velmora::usbsim {

namespace {

// The printers answer at once or not at all; the time-out only bounds a
// connection that would wait.
constexpr std::uint32_t kTransferTimeoutMs = 5000;

} // namespace

CPrinterFunction::CPrinterFunction(std::unique_ptr<device::IUsbConnection> pConnection)
    : m_pConnection(std::move(pConnection))
{
}

int CPrinterFunction::ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data)
{
    return m_pConnection->ControlTransfer(setup, data, kTransferTimeoutMs);
}

bool CPrinterFunction::ResetPort() { return m_pConnection->ResetPort(); }

} // namespace velmora::usbsim
