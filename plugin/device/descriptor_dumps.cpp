/*
 * The file registers six window commands that write USB descriptor dumps to the log. Most handlers
 * open the current device through CDeviceHandle, stop with an error box when it is absent, and
 * read one descriptor through dfu_requests. On a failed read they return without printing. They
 * close the handle before logging so the device is not held while lines are written. The device
 * descriptor handler can instead take the descriptor from an SPC device. The string handler takes
 * its indices from the selected list row's record.
 */
#include "descriptor_dumps.h"

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "device_list.h"
#include "device_text.h"
#include "dfu_requests.h"

namespace velmora::device {

namespace {

// The size of the text buffer each string descriptor is read into.
constexpr size_t kStringBuffer = 150;

// Every field is widened to unsigned and printed with the format given, so the choice of decimal
// or hex is made at each call.
void Log(core::CDfuUIWnd& wnd, const char* pszFormat, unsigned nValue) { wnd.AppendLog(FormatText(pszFormat, nValue)); }

// Opens the current device for a dump; false (box shown) when it is not there.
bool OpenForDump(core::CDfuUIWnd& wnd, CDeviceHandle& handle)
{
    if (handle.OpenCurrent() == RESULT_OK)
        return true;
    wnd.MessageBox("Device Not Present", "Error");
    return false;
}

// A failed version query prints nothing further; the handle is closed before the check in either
// case.
void OnDriverVersion(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (!OpenForDump(wnd, handle))
        return;
    _ZtUSB_DRIVER_VERSION version{};
    const std::uint32_t dwResult = DriverVersion(wnd, handle.Get(), version);
    handle.Close();
    if (dwResult != RESULT_OK)
        return;
    // Each part is widened to int to match %d.
    wnd.AppendLog(FormatText("MajorVersion.MinorVersion.BuildVersion: %d.%d.%d", int{version.MajorVersion},
                             int{version.MinorVersion}, int{version.BuildVersion}));
}

void OnDeviceDescriptor(core::CDfuUIWnd& wnd)
{
    USB_DEVICE_DESCRIPTOR d;
    CDeviceHandle handle(wnd);
    // Only this dump falls back to an SPC device: it is used when no device opens but an SPC
    // device is present.
    if (handle.OpenCurrent() == RESULT_OK) {
        if (GetDeviceDescriptor(wnd, handle.Get(), d) != RESULT_OK)
            return;
        handle.Close();
    } else if (wnd.Spc().IsSpcPresent()) {
        d = wnd.Spc().SpcGetDeviceDescriptor();
    } else {
        wnd.MessageBox("Device Not Present", "Error");
        return;
    }
    wnd.AppendLog("Device Descriptor:");
    Log(wnd, "bLength: %d", d.bLength);
    Log(wnd, "bDescriptorType: %d", d.bDescriptorType);
    // BCD fields are printed in decimal, so bcdUSB 0x0200 appears as 512.
    Log(wnd, "bcdUSB: %d", d.bcdUSB);
    Log(wnd, "bDeviceClass: %d", d.bDeviceClass);
    Log(wnd, "bDeviceSubClass: %d", d.bDeviceSubClass);
    Log(wnd, "bDeviceProtocol: %d", d.bDeviceProtocol);
    Log(wnd, "bMaxPacketSize0: %d", d.bMaxPacketSize0);
    // idVendor and idProduct are printed in hex without zero padding.
    Log(wnd, "idVendor: 0x%x", d.idVendor);
    Log(wnd, "idProduct: 0x%x", d.idProduct);
    Log(wnd, "bcdDevice: %d", d.bcdDevice);
    Log(wnd, "iManufacturer: 0x%x", d.iManufacturer);
    Log(wnd, "iProduct: 0x%x", d.iProduct);
    Log(wnd, "iSerialNumber: 0x%x", d.iSerialNumber);
    Log(wnd, "bNumConfigurations: %d", d.bNumConfigurations);
}

void OnConfigDescriptor(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (!OpenForDump(wnd, handle))
        return;
    USB_CONFIGURATION_DESCRIPTOR c;
    if (GetConfigDescriptor(wnd, handle.Get(), c) != RESULT_OK)
        return;
    handle.Close();
    wnd.AppendLog("Configuration Descriptor:");
    Log(wnd, "bLength: %d", c.bLength);
    Log(wnd, "bDescriptorType: %d", c.bDescriptorType);
    Log(wnd, "wTotalLength: %d", c.wTotalLength);
    Log(wnd, "bNumInterfaces: %d", c.bNumInterfaces);
    // bConfigurationValue and bmAttributes are printed in hex, the lengths and counts in decimal.
    Log(wnd, "bConfigurationValue: 0x%x", c.bConfigurationValue);
    Log(wnd, "iConfiguration: %d", c.iConfiguration);
    Log(wnd, "bmAttributes: 0x%x", c.bmAttributes);
    Log(wnd, "MaxPower: %d", c.MaxPower);
}

// The nine interface lines; the DFU dump prints bNumEndpoints in decimal.
void LogInterface(core::CDfuUIWnd& wnd, const USB_INTERFACE_DESCRIPTOR& i, bool bDecimalEndpoints)
{
    Log(wnd, "bLength: %d", i.bLength);
    Log(wnd, "bDescriptorType: 0x%x", i.bDescriptorType);
    Log(wnd, "bInterfaceNumber: 0x%x", i.bInterfaceNumber);
    Log(wnd, "bAlternateSetting: 0x%x", i.bAlternateSetting);
    // The two formats differ only from 10 up: an endpoint count of 16 prints as 16 in the DFU dump
    // and as 10 in the interface dump.
    Log(wnd, bDecimalEndpoints ? "bNumEndpoints: %d" : "bNumEndpoints: 0x%x", i.bNumEndpoints);
    Log(wnd, "bInterfaceClass: 0x%x", i.bInterfaceClass);
    Log(wnd, "bInterfaceSubClass: 0x%x", i.bInterfaceSubClass);
    Log(wnd, "bInterfaceProtocol: 0x%x", i.bInterfaceProtocol);
    Log(wnd, "iInterface: 0x%x", i.iInterface);
}

void OnInterfaceDescriptor(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (!OpenForDump(wnd, handle))
        return;
    USB_INTERFACE_DESCRIPTOR i;
    if (GetInterfaceDescriptor(wnd, handle.Get(), i) != RESULT_OK)
        return;
    handle.Close();
    wnd.AppendLog("Interface Descriptor:");
    LogInterface(wnd, i, false);
}

void OnDfuDescriptor(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (!OpenForDump(wnd, handle))
        return;
    _DFU_DESCRIPTORS d;
    if (GetDFUDescriptors(wnd, handle.Get(), d) != RESULT_OK)
        return;
    handle.Close();
    wnd.AppendLog("DFU Interface Descriptor:");
    // Aggregate initialisation fills the struct in the order its members are declared, so this
    // list must follow that order to land each DFU field in its matching member.
    const USB_INTERFACE_DESCRIPTOR i{d.bLength,         d.bDescriptorType,    d.bInterfaceNumber,
                                     d.bAlternateSetting, d.bNumEndpoints,    d.bInterfaceClass,
                                     d.bInterfaceSubClass, d.bInterfaceProtocol, d.iInterface};
    LogInterface(wnd, i, true);
    wnd.AppendLog("DFU Functional Descriptor:");
    Log(wnd, "bLength: %d", d.bFunctionalLength);
    Log(wnd, "bDescriptorType: 0x%x", d.bFunctionalDescriptorType);
    Log(wnd, "bmAttributes: 0x%x", d.bmAttributes);
    Log(wnd, "wDetachTimeOut: 0x%x", d.wDetachTimeOut);
    Log(wnd, "wTransfertSize: %d", d.wTransferSize);
    Log(wnd, "bcdDFUVersion: 0x%x", d.bcdDFUVersion);
}

void OnStringDescriptor(core::CDfuUIWnd& wnd)
{
    PDEVICEINFO pRecord;
    {
        // The window lock is held only while the selection and its record are read. It is released
        // before the device is opened and the descriptors are queried.
        std::lock_guard lock(wnd.WindowLock());
        CDeviceListModel& model = wnd.DeviceListModel();
        const int nSel = model.GetCurSel();
        if (nSel < 0) {
            wnd.MessageBox("No Device is selected", "Error");
            return;
        }
        // A selection with no row leaves pRecord empty, and the function returns below without a
        // box.
        if (const auto row = model.GetRow(nSel))
            pRecord = row->pRecord;
    }
    if (!pRecord)
        return;
    CDeviceHandle handle(wnd);
    if (!OpenForDump(wnd, handle))
        return;
    wnd.AppendLog("String Descriptors:");
    // The indices come from the record stored for the selection, not from descriptors read from
    // the device just opened.
    const struct {
        const char* pszName;
        std::uint8_t bIndex;
    } arrStrings[] = {{"Interface String", pRecord->DfuDescriptors.iInterface},
                      {"Manufacturer", pRecord->DeviceDescriptor.iManufacturer},
                      {"Product", pRecord->DeviceDescriptor.iProduct},
                      {"SerialNumber", pRecord->DeviceDescriptor.iSerialNumber}};
    for (const auto& s : arrStrings) {
        char szText[kStringBuffer];
        // The buffer is cleared before each query.
        szText[0] = '\0';
        // A failed string shows its own box naming the device and index; the loop goes on with the
        // remaining strings.
        if (GetStringDescriptor(wnd, handle.Get(), s.bIndex, szText) != RESULT_OK) {
            wnd.MessageBox(FormatText("Failed to query string descriptor for device %s, Interface %d",
                                      pRecord->strPdoName.c_str(), int{s.bIndex}),
                           "Error");
            continue;
        }
        // Each line reads as the name, the index in parentheses, then the text.
        wnd.AppendLog(FormatText("%s (%d): %s", s.pszName, int{s.bIndex}, szText));
    }
}

} // namespace

// The handlers capture wnd by reference, so the window must outlive its registered commands.
void RegisterDescriptorDumps(core::CDfuUIWnd& wnd)
{
    wnd.RegisterCommand(core::IDC_DRIVER_VERSION, [&wnd] { OnDriverVersion(wnd); });
    wnd.RegisterCommand(core::IDC_DEVICE_DESCRIPTOR, [&wnd] { OnDeviceDescriptor(wnd); });
    wnd.RegisterCommand(core::IDC_CONFIG_DESCRIPTOR, [&wnd] { OnConfigDescriptor(wnd); });
    wnd.RegisterCommand(core::IDC_INTERFACE_DESCRIPTOR, [&wnd] { OnInterfaceDescriptor(wnd); });
    wnd.RegisterCommand(core::IDC_DFU_DESCRIPTOR, [&wnd] { OnDfuDescriptor(wnd); });
    wnd.RegisterCommand(core::IDC_STRING_DESCRIPTOR, [&wnd] { OnStringDescriptor(wnd); });
}

} // namespace velmora::device
