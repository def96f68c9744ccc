#pragma once
// CLibusbSpcDriver: this platform's SPC class driver, our own, over libusb.
// It serves the device objects "\\.\vezar0N" and "\\.\vezar-N" as the
// N-th SPC interface, counted from 0 in the order of their numbers, of the
// one attached printer that presents the SPC class - a device of a vendor it
// serves (Norvane's, and those the site adds) with vendor-specific
// interfaces of the SPC subclass or carrying a functional descriptor of type
// 0x41, whatever other interfaces it has and however it numbers them - and
// carries each control code as spc_usb_mapping.h says.
//
// The contract opens and closes the device for every call; a USB open,
// configuration read and claim per call would load the machine under the
// monitor's polling. So the libusb handle, with every SPC interface claimed,
// stays cached while the printer stays on the bus, and a handle of the
// contract is only a ticket for it. libusb hotplug tells when it leaves; the
// cache is dropped then (claims released), and the next Open looks for the
// printer afresh - so detection and re-detection see it come and go. Hotplug
// also tells when a device of a served vendor arrives: the event sink hears
// of it at once, so detection need not wait for its next poll. A
// printer that re-enumerates into its DFU form is another USB device: this
// driver holds no claim on it, and the DFU transport none on the SPC form.
//
// A reset sent through the driver keeps the printer's paths opening until a
// read of its interrupt pipe has failed (or a grace has passed), as the
// vendor's device objects stay until the pending read has seen the reset:
// the monitor tells a reset from a removal by that failed read.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/spc/spc_driver.h"

struct libusb_context;
struct libusb_device;
struct libusb_transfer;

namespace velmora::platform {

// The interface instance a device path names (0 to 7, in either naming
// form); -1 when it names no SPC device object.
int SpcInstanceOfPath(std::string_view strPath);

inline constexpr std::uint16_t kNorvaneVendorId = 0x2F1D;

// Vendor ids a site adds to Norvane's: hexadecimal (0x optional) or decimal,
// separated by commas, blanks or semicolons; what is not an id is skipped.
std::set<std::uint16_t> ParseSpcVendorIds(std::string_view strList);

// Why a printer the driver would serve cannot be opened, as one line.
std::string SpcOpenFailureText(std::string_view strPlace, std::uint16_t idVendor, std::uint16_t idProduct,
                               int nLibusbError);

// Where the driver says why it cannot open a printer (once per printer and
// reason while the printer stays on the bus, never per poll) when no event
// sink listens; with one, the sink hears it.
using FNSPCNOTICE = std::function<void(const std::string& strLine)>;

class CLibusbSpcDriver final : public spc::ISpcDriver, public spc::ISpcDriverEventSource {
public:
    // dwInterruptWaitMs bounds one interrupt read (see the mapping table).
    // A message, a cancel or shutdown ends a read at once, so the bound only
    // sets how often an idle monitor asks again: 1 s cost an idle printer
    // 1.4 % of a core on the emulated bus (bench/spc_over_usb.py), 3 s 0.6 %.
    // setVendorIds: the vendors whose devices it serves; an SPC-looking
    // interface of any other vendor means something else there.
    explicit CLibusbSpcDriver(std::uint32_t dwInterruptWaitMs = 3000,
                              std::set<std::uint16_t> setVendorIds = {kNorvaneVendorId}, FNSPCNOTICE fnNotice = {});
    ~CLibusbSpcDriver() override; // pending reads end at once
    CLibusbSpcDriver(const CLibusbSpcDriver&) = delete;
    CLibusbSpcDriver& operator=(const CLibusbSpcDriver&) = delete;

    // False when libusb could not start; nothing opens then.
    bool IsAvailable() const { return m_pContext != nullptr; }

    spc::SPCHANDLE Open(std::string_view strPath) override;
    bool DeviceIoControl(spc::SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::uint32_t& dwReturned) override;
    void Close(spc::SPCHANDLE hDevice) override;
    std::string GetDevicePlace(spc::SPCHANDLE hDevice) override;

    // ---- spc::ISpcDriverEventSource ----
    bool TellsArrivals() const override { return m_bHotplug; }
    void SetSpcEventSink(spc::ISpcDriverEvents* pSink) override;

    // USB opens of the printer so far (each is a fresh find and claim).
    int GetDeviceOpens() const { return m_nDeviceOpens.load(); }

private:
    class CSpcUsbDevice;
    struct HANDLEINFO {
        std::shared_ptr<CSpcUsbDevice> pDevice;
        std::uint8_t bInterface = 0;
    };
    // One interrupt read of the contract, for all the packets of its
    // message; under m_mtxReads.
    struct PENDINGREAD {
        libusb_transfer* pTransfer = nullptr; // the packet's transfer in flight; null between packets
        CSpcUsbDevice* pDevice = nullptr;
        std::uint8_t bInterface = 0;
        CLibusbSpcDriver* pDriver = nullptr;
        bool bDone = false;
        bool bCancelled = false; // a cancel met it, in flight or between two packets
    };
    friend struct CSpcHotplugThunk;

    // The cached printer, found and claimed afresh when there is none.
    std::shared_ptr<CSpcUsbDevice> CurrentDevice();
    // vecSay: the lines to tell (outside m_mtx) of printers it cannot open.
    std::shared_ptr<CSpcUsbDevice> FindDevice(std::vector<std::string>& vecSay);
    void Tell(const std::vector<std::string>& vecSay);
    // Takes note of a removal seen by hotplug, and drops a printer no longer
    // served; m_mtx is held.
    void SettleLocked();
    bool ReadInterrupt(CSpcUsbDevice& device, std::uint8_t bInterface, std::span<std::uint8_t> out,
                       std::uint32_t& dwReturned);
    // One packet of the read's endpoint: the transfer's status (CANCELLED
    // when the read was cancelled first), or a libusb error of the submit.
    int ReadPacket(PENDINGREAD& read, std::uint8_t bEndpoint, std::span<std::uint8_t> packet,
                   unsigned int nTimeoutMs, int& nActual);
    void CancelReads(const CSpcUsbDevice* pDevice, int nInterface);
    static void OnReadDone(libusb_transfer* pTransfer);
    void OnDeviceLeft(libusb_device* pDevice);
    void OnDeviceArrived(libusb_device* pDevice);
    void Run();

    const std::uint32_t m_dwInterruptWaitMs;
    const std::set<std::uint16_t> m_setVendorIds;
    const FNSPCNOTICE m_fnNotice;
    std::set<std::string> m_setNoticed; // printer and reason said, while still met; under m_mtx
    libusb_context* m_pContext = nullptr;
    int m_hHotplug = 0;
    bool m_bHotplug = false;
    // A served vendor's device arrived; told by the event thread outside
    // libusb's event handling.
    std::atomic<bool> m_bArrived{false};
    std::mutex m_mtxSink; // held while the sink runs
    spc::ISpcDriverEvents* m_pSink = nullptr;
    std::atomic<bool> m_bStop{false};       // no new reads, no new finds
    std::atomic<bool> m_bStopEvents{false}; // the event thread ends
    std::atomic<int> m_nDeviceOpens{0};

    std::mutex m_mtx;
    std::shared_ptr<CSpcUsbDevice> m_pDevice;
    // The cached printer's libusb device, for the hotplug callback, which
    // may take no lock that a transfer holds.
    std::atomic<libusb_device*> m_pWatched{nullptr};
    std::atomic<bool> m_bWatchedLeft{false};
    std::map<spc::SPCHANDLE, HANDLEINFO> m_mapHandles;
    spc::SPCHANDLE m_hNext = 1;

    std::mutex m_mtxReads;
    std::condition_variable m_cvReads;
    std::set<PENDINGREAD*> m_setReads;
    // Control calls under way (under m_mtxReads): the driver's end waits for
    // them to return, since a cancelled read still touches the device and
    // this object on its way out.
    int m_nCalls = 0;

    std::thread m_thread; // last: starts when everything above exists
};

} // namespace velmora::platform
