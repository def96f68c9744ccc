#pragma once
// Where the devices come from: the virtual bus of sim/ when printers are
// simulated (velmora-cli --simulate, NORVANE_SIMULATE), else real hardware
// through libusb. Shared by the plug-in and velmora-cli.

#include <memory>
#include <string>
#include <vector>

#include "plugin/device/usb_transport.h"
#include "plugin/spc/spc_driver.h"

namespace velmora::platform {

struct DEVICEBACKENDS {
    std::unique_ptr<device::IUsbTransport> pTransport;
    std::unique_ptr<spc::ISpcDriver> pSpcDriver;
    // Whatever else must live as long as the two above (the virtual bus).
    std::shared_ptr<void> pOwner;
};

// vecSimulate: one printer description per entry (the --simulate syntax).
// Empty: real hardware. On failure returns false with a message in strError.
bool CreateDeviceBackends(const std::vector<std::string>& vecSimulate, DEVICEBACKENDS& backends,
                          std::string& strError);

// The keys a --simulate description takes, one per line, for --help.
std::string SimulateKeysHelp();

// NORVANE_SIMULATE split at ';' (empty entries dropped); unset gives none.
std::vector<std::string> SimulateSpecsFromEnvironment();

} // namespace velmora::platform
