// The one way every verb turns --device PATH into a row of the device list,
// so all of them accept the same names and fail with the same words.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/device/device_list_model.h"
#include "plugin/spc/spc_device.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// Compares case-insensitively through tolower on unsigned char values; strings of different
// lengths are never equal.
bool SameText(std::string_view strA, std::string_view strB)
{
    return std::ranges::equal(strA, strB, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace

// Takes every --device in the order given, and returns empty when there is none.
std::vector<std::string> TakeDevicePaths(CVerbArgs& args)
{
    std::vector<std::string> vecPaths;
    for (std::string strPath; args.TakeOption("--device", strPath);)
        vecPaths.push_back(strPath);
    return vecPaths;
}

// The first matching row wins: the device path is compared ignoring case, while the PDO name and
// place must match exactly. Rows without a record are skipped, and no match prints the reason and
// returns -1.
int FindListedPrinter(const CLICONTEXT& ctx, std::string_view strPath)
{
    const device::CDeviceListModel& model = ctx.wnd.DeviceListModel();
    std::lock_guard lock(ctx.wnd.WindowLock());
    for (int nRow = 0; nRow < model.GetRowCount(); ++nRow) {
        const auto row = model.GetRow(nRow);
        if (row && row->pRecord &&
            (SameText(row->pRecord->strDevicePath, strPath) || row->pRecord->strPdoName == strPath ||
             row->pRecord->Identity.strPlace == strPath))
            return nRow;
    }
    std::fprintf(stderr, "velmora-cli: no listed printer is at %.*s\n", static_cast<int>(strPath.size()),
                 strPath.data());
    return -1;
}

// An empty strDevice leaves the selection as it is and succeeds. The SPC row is tried first, and
// only when the SPC printer is present, its row is valid and its place is non-empty, so an empty
// place never matches.
bool SelectRunPrinter(CLICONTEXT& ctx, const std::string& strDevice)
{
    if (strDevice.empty())
        return true;
    device::CDeviceListModel& model = ctx.wnd.DeviceListModel();
    int nRow = -1;
    // The SPC printer's row carries no record: it is found by its place.
    const device::PRINTERIDENTITY spcIdentity = ctx.wnd.Spc().GetDeviceData().Identity;
    const int nSpcRow = ctx.wnd.Devices().nSpcRow.load();
    if (ctx.wnd.Spc().IsSpcPresent() && nSpcRow >= 0 && !spcIdentity.strPlace.empty() &&
        spcIdentity.strPlace == strDevice)
        nRow = nSpcRow;
    else
        nRow = FindListedPrinter(ctx, strDevice);
    if (nRow < 0)
        return false;
    // Selects nRow alone and clears every other row.
    std::lock_guard lock(ctx.wnd.WindowLock());
    for (int n = 0; n < model.GetRowCount(); ++n)
        model.SetSelected(n, n == nRow);
    return true;
}

// Gives the place and serial joined by a tab, for trailing table columns.
std::string PlaceColumns(const device::PRINTERIDENTITY& identity)
{
    return identity.strPlace + "\t" + identity.strSerial;
}

} // namespace velmora::cli
