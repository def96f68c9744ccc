// Finding the SPC device: the detection worker, the interface count, the
// descriptor read and the choice of the event interface.

#include <cstdio>

#include "../core/dfu_ui_wnd.h"
#include "../core/time_probe.h"
#include "../device/virtual_mark.h"
#include "spc_device.h"

namespace velmora::spc {

namespace {

constexpr std::uint32_t kDetectionRetryMs = 2000;
constexpr std::uint32_t kEnumerationPauseMs = 5000;
constexpr std::uint32_t kKeepAlivePeriodMs = 2000;
constexpr std::uint8_t kProductStringIndex = 2;
constexpr std::uint8_t kFeatureMessageReset = 0xFF;
constexpr int kFeatureMessageInstance = 1;
constexpr std::size_t kConfigurationHeader = 9;

} // namespace

bool CSpcDevice::OpenEventPathEitherForm()
{
    m_pathEvent.SetForm(kSpcFormZero);
    if (CSpcHandle(m_driver, m_pathEvent.Get()).IsOpen())
        return true;
    m_pathEvent.SetForm(kSpcFormDash);
    if (CSpcHandle(m_driver, m_pathEvent.Get()).IsOpen()) {
        m_pathCommand.SetForm(kSpcFormDash);
        return true;
    }
    return false;
}

bool CSpcDevice::WaitForEnumeration(const core::CWorkerHandle& worker)
{
    // A driver that tells arrivals opens a device only once it has
    // enumerated: the pause would only delay every arrival.
    if (DriverTellsArrivals())
        return !Stopping(&worker);
    std::unique_lock lock(m_mtxWake);
    while (!bSpcEnumerated.load()) {
        if (Stopping(&worker))
            return false;
        m_cvWake.wait_for(lock, m_wnd.Clock().Scaled(50));
    }
    return true;
}

int CSpcDevice::SpcDetectionWorker(core::CWorkerHandle& worker)
{
    const core::CUntimedThread untimed;
    // 1-2. Look for the device object in either naming form until it shows,
    // again at once when the driver tells of an arrival.
    for (;;) {
        const std::uint64_t qwSeen = ArrivalsTold();
        if (OpenEventPathEitherForm())
            break;
        bSpcWasAbsent.store(true);
        if (!WaitForNextLook(worker, kDetectionRetryMs, qwSeen))
            return 0;
    }
    // 3. Found; a device that came after the start gets time to enumerate.
    m_wnd.AppendLog("SPC Class USB Device Detected ...");
    if (bSpcWasAbsent.load()) {
        m_wnd.AppendLog("SPC Class USB Device Detected.. Waiting For Enumeration");
        m_wnd.SetTimer(core::TIMER_SPC_ENUMERATED, kEnumerationPauseMs);
        const bool bEnumerated = WaitForEnumeration(worker);
        m_wnd.KillTimer(core::TIMER_SPC_ENUMERATED);
        if (!bEnumerated)
            return 0;
    }
    // 4-5. Present: read what it is.
    bSpcPresent.store(true);
    SpcCountInterfaces();
    SpcReadDescriptors();
    SpcSelectEventInterface();
    LogFunctional();
    bSpcWasAbsent.store(false);
    // 6. Listen to it for the life of the window.
    auto hMonitor = Start(&CSpcDevice::SpcEventMonitor);
    {
        std::lock_guard lock(m_mtxThreads);
        m_hMonitor = std::move(hMonitor);
    }
    m_wnd.SetTimer(core::TIMER_SPC_KEEPALIVE, kKeepAlivePeriodMs);
    SpcSendFeatureMessage(kFeatureMessageReset, kFeatureMessageInstance);
    return 0;
}

void CSpcDevice::LogFunctional()
{
    char szLine[96];
    std::snprintf(szLine, sizeof szLine, "SPC Class USB Device Functional # of Features: %x", nSpcInterfaces.load());
    std::string strLine(szLine);
    if (!bSpcInterruptPipe.load())
        strLine += "  Interrupt pipe is disabled";
    m_wnd.AppendLog(strLine);
}

int CSpcDevice::SpcCountInterfaces()
{
    auto countForm = [this](char cForm) {
        int nCount = 0;
        while (nCount < kSpcMaxInterfaces && CSpcHandle(m_driver, MakeSpcPath(cForm, nCount)).IsOpen())
            ++nCount;
        return nCount;
    };
    int nCount = countForm(m_pathCommand.GetForm());
    if (nCount == 0) {
        nCount = countForm(kSpcFormDash);
        if (nCount > 0) {
            m_pathCommand.SetForm(kSpcFormDash);
            m_pathEvent.SetForm(kSpcFormDash);
        }
    }
    nSpcInterfaces.store(nCount);
    return nCount;
}

std::string CSpcDevice::ReadString(CSpcHandle& hDevice, std::uint8_t bIndex, const std::string& strOld)
{
    const std::uint8_t arrRequest[4] = {bIndex, 0, kSpcLanguageId & 0xFF, kSpcLanguageId >> 8};
    std::array<std::uint8_t, kSpcStringReplySize> arrReply{};
    std::uint32_t dwReturned = 0;
    if (!hDevice.Control(IOCTL_SPC_GET_STRING, arrRequest, arrReply, dwReturned))
        return strOld;
    return SpcStringFromReply(std::span<const std::uint8_t>(arrReply).first(dwReturned));
}

bool CSpcDevice::SpcIsMarked()
{
    static_assert(device::kVirtualMarkText.size() <= kSpcMaxStringChars, "the mark fits an SPC string");
    // The first interface of the printer's naming form, as detection opens it.
    CSpcHandle hDevice(m_driver, MakeSpcPath(m_pathCommand.GetForm(), 0));
    if (!hDevice.IsOpen())
        return false;
    return ReadString(hDevice, device::kVirtualMarkStringIndex, {}) == device::kVirtualMarkText;
}

bool CSpcDevice::SpcReadDescriptors()
{
    nSpcDownloadInterface.store(kSpcNoInterface);
    m_pathCommand.SetInstance(0);
    CSpcHandle hDevice(m_driver, m_pathCommand.Get());
    if (!hDevice.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return false;
    }
    // Device descriptor and the device's strings.
    std::array<std::uint8_t, kSpcDeviceDescriptorSize> arrDevice{};
    std::uint32_t dwReturned = 0;
    const bool bDevice = hDevice.Control(IOCTL_SPC_GET_DEVICE_DESCRIPTOR, {}, arrDevice, dwReturned);
    const auto deviceDescriptor = ParseSpcDeviceDescriptor(std::span<const std::uint8_t>(arrDevice).first(dwReturned));
    if (!bDevice || !deviceDescriptor) {
        m_wnd.MessageBox("Command Get Descriptor Stalled");
        return false;
    }
    SPCDEVICEDATA old = GetDeviceData();
    const std::string strManufacturer = ReadString(hDevice, deviceDescriptor->iManufacturer, old.strManufacturer);
    const std::string strProduct = ReadString(hDevice, kProductStringIndex, old.strProduct);
    const std::string strSerial = ReadString(hDevice, deviceDescriptor->iSerialNumber, old.strSerialNumber);
    const std::string strPlace = hDevice.Place();
    {
        std::lock_guard lock(m_mtxData);
        m_data.Identity = device::PRINTERIDENTITY{strPlace, strSerial};
        m_data.DeviceDescriptor = *deviceDescriptor;
        m_data.strManufacturer = strManufacturer;
        m_data.strProduct = strProduct;
        m_data.strSerialNumber = strSerial;
    }

    // Configuration descriptor and its string.
    std::array<std::uint8_t, kSpcConfigurationReplySize> arrReply{};
    const bool bConfiguration = hDevice.Control(IOCTL_SPC_GET_CONFIGURATION, {}, arrReply, dwReturned);
    auto configuration = ParseSpcConfiguration(std::span<const std::uint8_t>(arrReply).first(dwReturned));
    if (!bConfiguration || !configuration) {
        m_wnd.MessageBox("Command Get Configuration Stalled", "Control pipe Stall");
        return false;
    }
    const std::string strConfiguration = ReadString(hDevice, configuration->iConfiguration, old.strConfiguration);
    {
        std::lock_guard lock(m_mtxData);
        m_data.Configuration = *configuration;
        m_data.strConfiguration = strConfiguration;
    }
    hDevice.Close();

    // Each interface's own descriptors.
    const int nInterfaces = nSpcInterfaces.load();
    std::uint32_t dwTotal = 0;
    for (int n = 0; n < nInterfaces; ++n) {
        m_pathCommand.SetInstance(n);
        const std::string strPath = m_pathCommand.Get();
        CSpcHandle hInterface(m_driver, strPath);
        arrReply.fill(0);
        if (!hInterface.Control(IOCTL_SPC_GET_CONFIGURATION, {}, arrReply, dwReturned)) {
            m_wnd.MessageBox("Command Get Configuration Stalled", "Control pipe Stall");
            return false;
        }
        dwTotal += dwReturned;
        SpcParseInterface(std::span<const std::uint8_t>(arrReply).first(dwReturned), strPath, hInterface);
    }

    // What the dump shows: the interfaces' replies without their repeated
    // configuration descriptors, and the number of interfaces found.
    const long nShownTotal = static_cast<long>(dwTotal) - static_cast<long>(kConfigurationHeader) * nInterfaces +
                             static_cast<long>(kConfigurationHeader);
    std::uint16_t wDownload = kSpcNoInterface;
    {
        std::lock_guard lock(m_mtxData);
        m_data.Configuration.wTotalLength = static_cast<std::uint16_t>(std::clamp(nShownTotal, 0L, 0xFFFFL));
        m_data.Configuration.bNumInterfaces = static_cast<std::uint8_t>(nInterfaces);
        for (int n = 0; n < nInterfaces && n < m_data.nParsed; ++n)
            if (m_data.arrInterfaces[static_cast<size_t>(n)].Functional.wFeature == kSpcDownloadFeature)
                wDownload = static_cast<std::uint16_t>(n);
    }
    nSpcDownloadInterface.store(wDownload);
    return true;
}

void CSpcDevice::SpcParseInterface(std::span<const std::uint8_t> reply, const std::string& strPath,
                                   CSpcHandle& hInterface)
{
    int nEntry;
    SPCINTERFACERECORD record;
    {
        std::lock_guard lock(m_mtxData);
        nEntry = m_data.nParsed;
        if (nEntry >= kSpcMaxInterfaces)
            return;
        record = m_data.arrInterfaces[static_cast<size_t>(nEntry)];
    }
    ParseSpcInterfaceDescriptors(reply, record);
    record.strPath = strPath;
    record.strInterface = ReadString(hInterface, record.Interface.iInterface, record.strInterface);
    std::lock_guard lock(m_mtxData);
    m_data.arrInterfaces[static_cast<size_t>(nEntry)] = std::move(record);
    m_data.nParsed = nEntry + 1;
}

void CSpcDevice::SpcSelectEventInterface()
{
    const std::string_view strMark(kSpcEventInterfaceMark);
    std::lock_guard lock(m_mtxData);
    const int nInterfaces = std::min(nSpcInterfaces.load(), m_data.nParsed);
    for (int n = 0; n < nInterfaces; ++n) {
        const SPCINTERFACERECORD& record = m_data.arrInterfaces[static_cast<size_t>(n)];
        if (record.strInterface.compare(0, strMark.size(), strMark) == 0 && record.strPath.size() >= 2) {
            const std::string& strPath = record.strPath;
            m_pathEvent.Set(strPath[strPath.size() - 2], strPath[strPath.size() - 1] - '0');
            return;
        }
    }
}

} // namespace velmora::spc
