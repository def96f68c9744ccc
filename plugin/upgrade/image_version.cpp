// CheckImageVersion: whether the printer's BSP is recent enough to take the
// next image. A version the printer does not show in the expected form
// counts as old: the safe side is to update it first.

#include <cctype>

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "building_blocks.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr int kFirstCurrentDfuBsp = 10;

} // namespace

IMAGEVERSION DfuInterfaceVersion(const std::string& strInterface)
{
    // The version follows a lower-case "v" ("Norvane DFU v10"). The maker's
    // own name holds a "v" too, so the marker is the first "v" that a digit
    // follows; without one, the first "v" at all, which then reads as no
    // version.
    auto IsDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t nV = strInterface.find('v');
    for (std::size_t n = nV; n != std::string::npos; n = strInterface.find('v', n + 1)) {
        if (n + 1 < strInterface.size() && IsDigit(strInterface[n + 1])) {
            nV = n;
            break;
        }
    }
    IMAGEVERSION version;
    if (nV == std::string::npos)
        return version;
    version.strText = strInterface.substr(nV + 1, 2);
    const bool bTwoDigits = version.strText.size() == 2 && IsDigit(version.strText[0]) && IsDigit(version.strText[1]);
    version.bCurrent = bTwoDigits && std::stoi(version.strText) >= kFirstCurrentDfuBsp;
    return version;
}

IMAGEVERSION CheckImageVersion(core::CDfuUIWnd& wnd, EDeviceMode eMode, const DEVICEINFO* pDevice)
{
    IMAGEVERSION version;
    if (eMode == DEVICE_MODE_SPC_LOADER)
        version.bCurrent = wnd.Spc().SpcIsBspCurrent(version.strText);
    else if (eMode == DEVICE_MODE_DFU && pDevice != nullptr)
        version = DfuInterfaceVersion(pDevice->strInterface);
    return version;
}

} // namespace velmora::upgrade
