// The version boxes beside Download Boot and Download BSP, filled from what
// the printer shows after an update.

#include "../core/dfu_ui_wnd.h"
#include "../device/dfu_requests.h"
#include "../spc/spc_device.h"
#include "building_blocks.h"
#include "device_query.h"

namespace velmora::upgrade {

using namespace device;

namespace {

// The SPC configuration string holds more than the box has room for; the
// loader's name and date come first.
constexpr std::size_t kSpcVersionChars = 21;

void ShowInBox(core::CDfuUIWnd& wnd, int nBox, const std::string& strText)
{
    wnd.Form().SetText(nBox, strText);
    wnd.Form().Enable(nBox, true);
}

} // namespace

bool ShowBootVersion(core::CDfuUIWnd& wnd)
{
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query) || query.eMode != DEVICE_MODE_DFU_BOOT)
        return false;
    std::string strText;
    if (!ReadInterfaceString(wnd, query.pDevice.get(), strText))
        return false;
    ShowInBox(wnd, core::IDC_BOOT_INFO, strText);
    return true;
}

void ShowBspVersion(core::CDfuUIWnd& wnd)
{
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query))
        return;
    std::string strText;
    if (query.eMode == DEVICE_MODE_DFU) {
        if (!ReadInterfaceString(wnd, query.pDevice.get(), strText))
            return;
    } else if (query.eMode == DEVICE_MODE_SPC_LOADER) {
        strText = wnd.Spc().SpcGetVersionString().substr(0, kSpcVersionChars);
    } else {
        return;
    }
    ShowInBox(wnd, core::IDC_BSP_INFO, strText);
}

bool ConfirmFlashChip(core::CDfuUIWnd& wnd)
{
    const char* pszQuestion = wnd.bFlashChip0.load()   ? "Flash Chip zero requested, continue?"
                              : wnd.bFlashChip1.load() ? "Flash Chip one requested, continue?"
                                                       : nullptr;
    if (pszQuestion == nullptr)
        return true;
    return wnd.MessageBox(pszQuestion, "Error", core::EMsgButtons::YesNo) == core::EMsgAnswer::Yes;
}

} // namespace velmora::upgrade
