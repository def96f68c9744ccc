#include "printer_function.h"

#include "sim/dfu_printer.h"

namespace velmora::usbsim {

namespace {

// The printers answer at once or not at all; the time-out only bounds a
// connection that would wait.
constexpr std::uint32_t kTransferTimeoutMs = 5000;

} // namespace

CPrinterFunction::CPrinterFunction(sim::CDfuPrinter& printer, std::unique_ptr<device::IUsbConnection> pConnection)
    : m_printer(printer), m_pConnection(std::move(pConnection))
{
}

// The connection adds the printer's latency; without one it answers at once.
bool CPrinterFunction::AnswersAtOnce() const { return m_printer.GetLatencyMs() == 0; }

int CPrinterFunction::ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data)
{
    return m_pConnection->ControlTransfer(setup, data, kTransferTimeoutMs);
}

bool CPrinterFunction::ResetPort() { return m_pConnection->ResetPort(); }

} // namespace velmora::usbsim
