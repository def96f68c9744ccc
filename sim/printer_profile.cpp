/*
 * Parses a comma-separated key=value description into a PRINTERPROFILE, maps mode and request
 * names to their enums and back, and supplies the help text for the keys. CProfileParser applies
 * each pair in order through Apply, which offers the key to the SPC and firmware appliers first
 * and fills the remaining fields itself. Product ids, interface strings and the starting mode are
 * held back until every pair is read, because the ids of the other modes depend on the final
 * starting mode. ParsePrinterProfile runs a parser on a fresh profile and copies the result out
 * only when every pair parsed.
 */
#include "printer_profile.h"

#include <array>
#include <utility>

#include "plugin/device/printer_identity.h"
#include "printer_layers.h"
#include "profile_number.h"

namespace velmora::sim {

namespace {

// One row per mode. ModeName and ParseModeName search this table in opposite directions, so a mode
// needs a row here to be named or parsed.
struct MODENAME {
    EPrinterMode eMode;
    std::string_view strName;
};
constexpr std::array kModeNames = {
    MODENAME{EPrinterMode::App, "app"},
    MODENAME{EPrinterMode::Loader, "loader"},
    MODENAME{EPrinterMode::Boot, "boot"},
};

struct REQUESTNAME {
    ERequestKind eKind;
    std::string_view strName;
};
// The names stall= accepts and RequestName prints; a kind without a row can be neither stalled by
// name nor shown.
constexpr std::array kRequestNames = {
    REQUESTNAME{ERequestKind::Detach, "detach"},
    REQUESTNAME{ERequestKind::Dnload, "dnload"},
    REQUESTNAME{ERequestKind::Upload, "upload"},
    REQUESTNAME{ERequestKind::GetStatus, "getstatus"},
    REQUESTNAME{ERequestKind::ClrStatus, "clrstatus"},
    REQUESTNAME{ERequestKind::GetState, "getstate"},
    REQUESTNAME{ERequestKind::Abort, "abort"},
    REQUESTNAME{ERequestKind::DeviceDescriptor, "device"},
    REQUESTNAME{ERequestKind::ConfigDescriptor, "config"},
    REQUESTNAME{ERequestKind::StringDescriptor, "string"},
    REQUESTNAME{ERequestKind::TclSend, "tclsend"},
    REQUESTNAME{ERequestKind::TclRecv, "tclrecv"},
};

struct GARBAGENAME {
    EGarbage eKind;
    std::string_view strName;
};
// The names garbage= accepts; "all" inserts every kind listed here.
constexpr std::array kGarbageNames = {
    GARBAGENAME{EGarbage::Device, "device"},
    GARBAGENAME{EGarbage::Config, "config"},
    GARBAGENAME{EGarbage::String, "string"},
    GARBAGENAME{EGarbage::NoFunc, "nofunc"},
    GARBAGENAME{EGarbage::ZeroLength, "zerolen"},
};

// Writes into the referenced profile and error string in place. One instance parses one
// description, because its held-back values persist between calls to Parse.
class CProfileParser {
public:
    CProfileParser(PRINTERPROFILE& profile, std::string& strError) : m_profile(profile), m_strError(strError) {}

    // Returns false at the first failing pair, leaving the rest unread; the held-back values are
    // applied only after all pairs succeed.
    bool Parse(std::string_view strText);

private:
    // Applies one pair; bHasValue tells a bare "key" apart from "key=", whose value is empty.
    bool Apply(std::string_view strKey, std::string_view strValue, bool bHasValue);
    // Stores the reason and returns false, so a check can report and fail in one return statement.
    bool Fail(std::string strWhy)
    {
        m_strError = std::move(strWhy);
        return false;
    }
    // Parses with ParseProfileNumber capped at qwMax, then checks the lower bound, and writes
    // value only when both pass. For example, maxpacket=4 fails with "bad value for 'maxpacket':
    // '4' (8 to 255)".
    template <typename T>
    bool Number(std::string_view strKey, std::string_view strValue, std::uint64_t qwMin, std::uint64_t qwMax, T& value)
    {
        std::uint64_t qw = 0;
        if (!ParseProfileNumber(strValue, qwMax, qw) || qw < qwMin)
            return Fail("bad value for '" + std::string(strKey) + "': '" + std::string(strValue) + "' (" +
                        std::to_string(qwMin) + " to " + std::to_string(qwMax) + ")");
        value = static_cast<T>(qw);
        return true;
    }
    // Accepts only the names in kModeNames, matched exactly.
    bool Mode(std::string_view strKey, std::string_view strValue, EPrinterMode& eMode)
    {
        const auto e = ParseModeName(strValue);
        if (!e)
            return Fail("bad value for '" + std::string(strKey) + "': '" + std::string(strValue) +
                        "' (app, loader or boot)");
        eMode = *e;
        return true;
    }

    PRINTERPROFILE& m_profile;
    std::string& m_strError;
    // Kept until the end of Parse, where the ids and faces that depend on the mode are resolved
    // once the starting mode is known, whatever order the keys came in.
    std::optional<std::uint16_t> m_pid, m_appPid, m_loaderPid, m_bootPid;
    std::optional<std::string> m_iface, m_appIface, m_loaderIface, m_bootIface;
    std::optional<EPrinterMode> m_eMode;
    // Set when config= appears, so ApplyFirmwareFaces leaves that configuration string alone.
    bool m_bConfigGiven = false;
};

bool CProfileParser::Parse(std::string_view strText)
{
    size_t nStart = 0;
    // The <= lets the text after the final comma run as a pair; empty pairs, as in "a,,b" or after
    // a trailing comma, are skipped. Values cannot contain commas.
    while (nStart <= strText.size()) {
        size_t nEnd = strText.find(',', nStart);
        if (nEnd == std::string_view::npos)
            nEnd = strText.size();
        const std::string_view strPair = strText.substr(nStart, nEnd - nStart);
        if (!strPair.empty()) {
            // Only the first '=' splits, so a value may itself contain '='. Without one, substr(0,
            // npos) takes the whole pair as the key.
            const size_t nEq = strPair.find('=');
            const bool bHasValue = nEq != std::string_view::npos;
            if (!Apply(strPair.substr(0, nEq), bHasValue ? strPair.substr(nEq + 1) : std::string_view{}, bHasValue))
                return false;
        }
        nStart = nEnd + 1;
    }

    // The starting mode: named, else told by the product id's low byte.
    if (m_eMode)
        m_profile.eMode = *m_eMode;
    else if (m_pid)
        m_profile.eMode = ((*m_pid & 0xFF) == 0x03 || (*m_pid & 0xFF) == 0x08) ? EPrinterMode::App : EPrinterMode::Loader;
    // pid= names the starting mode's id, and the other modes get the same high byte. pid=0x0208
    // starts in the application with loader and boot at 0x0204; pid=0x0304 starts in the loader,
    // with the application at 0x0303 and boot sharing 0x0304.
    if (m_pid) {
        const std::uint16_t wBase = *m_pid & 0xFF00;
        const bool bStartsInApp = m_profile.eMode == EPrinterMode::App;
        m_profile.app.idProduct = bStartsInApp ? *m_pid : static_cast<std::uint16_t>(wBase | 0x03);
        m_profile.loader.idProduct = bStartsInApp ? static_cast<std::uint16_t>(wBase | 0x04) : *m_pid;
        m_profile.boot.idProduct = m_profile.loader.idProduct;
    }
    // The per-mode ids come after, so apppid= overrides the id derived from pid= whatever their
    // order in the text.
    if (m_appPid)
        m_profile.app.idProduct = *m_appPid;
    if (m_loaderPid)
        m_profile.loader.idProduct = *m_loaderPid;
    if (m_bootPid)
        m_profile.boot.idProduct = *m_bootPid;
    if (m_appIface)
        m_profile.app.strInterface = *m_appIface;
    if (m_loaderIface)
        m_profile.loader.strInterface = *m_loaderIface;
    if (m_bootIface)
        m_profile.boot.strInterface = *m_bootIface;
    // iface= is applied after the per-mode faces, so it wins over, say, loaderiface= when the
    // printer starts in the loader.
    if (m_iface) {
        switch (m_profile.eMode) {
        case EPrinterMode::App: m_profile.app.strInterface = *m_iface; break;
        case EPrinterMode::Loader: m_profile.loader.strInterface = *m_iface; break;
        case EPrinterMode::Boot: m_profile.boot.strInterface = *m_iface; break;
        }
    }
    // A face given as text stays as given; the firmware keys make the others.
    FACEKEYS given;
    given.bApp = m_appIface.has_value() || (m_iface && m_profile.eMode == EPrinterMode::App);
    given.bLoader = m_loaderIface.has_value() || (m_iface && m_profile.eMode == EPrinterMode::Loader);
    given.bBoot = m_bootIface.has_value() || (m_iface && m_profile.eMode == EPrinterMode::Boot);
    given.bConfiguration = m_bConfigGiven;
    // Runs last so the firmware keys act on the final identity and touch only faces that no text
    // key set.
    ApplyFirmwareFaces(m_profile, given);
    return true;
}

bool CProfileParser::Apply(std::string_view strKey, std::string_view strValue, bool bHasValue)
{
    // A pair such as "=5" has an empty key.
    if (strKey.empty())
        return Fail("empty key");
    // Recorded whichever applier then takes the key, so ApplyFirmwareFaces does not replace the
    // configuration string given.
    if (strKey == "config")
        m_bConfigGiven = true;
    // Each applier returns no value for keys it does not own and true or false for its own, so a
    // key either one claims never reaches the checks below.
    if (const auto bApplied = ApplySpcKey(strKey, strValue, bHasValue, m_profile.spc, m_strError))
        return *bApplied;
    if (const auto bApplied = ApplyFirmwareKey(strKey, strValue, bHasValue, m_profile.firmware, m_strError))
        return *bApplied;
    // Keys that are flags may stand alone.
    auto flag = [&](bool& b) {
        // A bare flag or 1, yes or on sets it, and 0, no or off clears it, so "strictpoll=no"
        // clears bStrictPoll. Anything else, such as "true", fails.
        if (!bHasValue || strValue == "1" || strValue == "yes" || strValue == "on") {
            b = true;
            return true;
        }
        if (strValue == "0" || strValue == "no" || strValue == "off") {
            b = false;
            return true;
        }
        return Fail("bad value for '" + std::string(strKey) + "': '" + std::string(strValue) + "'");
    };
    if (strKey == "stuck")
        return flag(m_profile.bStuckInError);
    if (strKey == "busyforever")
        return flag(m_profile.bBusyForever);
    if (strKey == "strictpoll")
        return flag(m_profile.bStrictPoll);
    if (strKey == "noreturn")
        return flag(m_profile.bNoReturn);
    if (strKey == "manifestnoidle")
        return flag(m_profile.bManifestNoIdle);
    if (strKey == "unmarked")
        return flag(m_profile.bUnmarked);

    // Every key from here on needs a value, so a bare unknown key such as "foo" fails here as a
    // missing value rather than as an unknown key.
    if (!bHasValue)
        return Fail("missing value for '" + std::string(strKey) + "'");

    // Scratch for the pid lambda; the held id is set only after the number parsed.
    std::uint16_t w = 0;
    // Text keys accept an empty value, so "iface=" gives an empty interface string.
    auto text = [&](std::optional<std::string>& str) {
        str = std::string(strValue);
        return true;
    };
    auto pid = [&](std::optional<std::uint16_t>& wPid) {
        if (!Number(strKey, strValue, 0, 0xFFFF, w))
            return false;
        wPid = w;
        return true;
    };

    if (strKey == "vid")
        return Number(strKey, strValue, 0, 0xFFFF, m_profile.idVendor);
    if (strKey == "pid")
        return pid(m_pid);
    if (strKey == "apppid")
        return pid(m_appPid);
    if (strKey == "loaderpid")
        return pid(m_loaderPid);
    if (strKey == "bootpid")
        return pid(m_bootPid);
    if (strKey == "bcd")
        return Number(strKey, strValue, 0, 0xFFFF, m_profile.bcdDevice);
    if (strKey == "mode") {
        EPrinterMode e{};
        if (!Mode(strKey, strValue, e))
            return false;
        m_eMode = e;
        return true;
    }
    if (strKey == "next")
        return Mode(strKey, strValue, m_profile.eAfterManifest);
    if (strKey == "iface")
        return text(m_iface);
    if (strKey == "appiface")
        return text(m_appIface);
    if (strKey == "loaderiface")
        return text(m_loaderIface);
    if (strKey == "bootiface")
        return text(m_bootIface);
    if (strKey == "manufacturer") {
        m_profile.strManufacturer = std::string(strValue);
        return true;
    }
    if (strKey == "product") {
        m_profile.strProduct = std::string(strValue);
        return true;
    }
    // Both keys share the place check. The error is written directly instead of through Fail, with
    // the same result.
    if (strKey == "port" || strKey == "moveto") {
        if (!device::IsPlace(strValue)) {
            m_strError = "bad place in " + std::string(strKey) + "=" + std::string(strValue) +
                         " (bus-port chain, e.g. 1-2.3)";
            return false;
        }
        (strKey == "port" ? m_profile.strPlace : m_profile.strMoveTo) = std::string(strValue);
        return true;
    }
    if (strKey == "serial") {
        m_profile.strSerialNumber = std::string(strValue);
        return true;
    }
    // transfer= rejects 0, and maxpacket= below must lie in 8..255.
    if (strKey == "transfer")
        return Number(strKey, strValue, 1, 0xFFFF, m_profile.wTransferSize);
    if (strKey == "maxpacket")
        return Number(strKey, strValue, 8, 255, m_profile.bMaxPacketSize0);
    if (strKey == "attrs")
        return Number(strKey, strValue, 0, 0xFF, m_profile.bmAttributes);
    if (strKey == "detach")
        return Number(strKey, strValue, 0, 0xFFFF, m_profile.wDetachTimeOut);
    if (strKey == "dfuversion")
        return Number(strKey, strValue, 0, 0xFFFF, m_profile.bcdDFUVersion);
    // At most 7, so bNumInterfaces, which is ifnum + 1, stays within 8.
    if (strKey == "ifnum")
        return Number(strKey, strValue, 0, 7, m_profile.bInterfaceNumber);
    if (strKey == "poll")
        return Number(strKey, strValue, 0, 0xFFFFFF, m_profile.dwPollTimeoutMs);
    if (strKey == "manifest")
        return Number(strKey, strValue, 0, 0xFFFFFF, m_profile.dwManifestTimeoutMs);
    if (strKey == "busy")
        return Number(strKey, strValue, 0, 100000, m_profile.dwBusyReplies);
    if (strKey == "reenum")
        return Number(strKey, strValue, 0, 600000, m_profile.dwReenumerateMs);
    if (strKey == "latency")
        return Number(strKey, strValue, 0, 60000, m_profile.dwLatencyMs);
    // The one text key that rejects an empty value, since an empty value passes the earlier
    // presence check.
    if (strKey == "flash") {
        if (strValue.empty())
            return Fail("missing value for 'flash'");
        m_profile.strFlashPath = std::string(strValue);
        return true;
    }
    // 256u << 20 is 268435456 bytes, 256 MiB; fill= has the same cap.
    if (strKey == "size")
        return Number(strKey, strValue, 0, 256u << 20, m_profile.dwFlashSize);
    if (strKey == "fill")
        return Number(strKey, strValue, 0, 256u << 20, m_profile.dwFill);
    if (strKey == "stall") {
        // stall=dnload:3 stalls only the third DNLOAD. Without a colon, substr takes the whole
        // value as the name and the occurrence stays 0, which the help text gives as every time. A
        // given occurrence must be at least 1, and repeats append rather than replace.
        const size_t nColon = strValue.find(':');
        const auto eKind = ParseRequestName(strValue.substr(0, nColon));
        if (!eKind)
            return Fail("bad value for 'stall': '" + std::string(strValue) + "' (a request name, see --help)");
        STALLFAULT fault{*eKind, 0};
        if (nColon != std::string_view::npos && !Number(strKey, strValue.substr(nColon + 1), 1, UINT32_MAX,
                                                        fault.dwOccurrence))
            return false;
        m_profile.vecStalls.push_back(fault);
        return true;
    }
    if (strKey == "stallblock") {
        // Parsed into a local so the field changes only when the number is valid; the stall, error
        // and unplug keys below do the same.
        std::uint32_t dw = 0;
        if (!Number(strKey, strValue, 0, UINT32_MAX, dw))
            return false;
        m_profile.dwStallBlock = dw;
        return true;
    }
    if (strKey == "stallupload") {
        std::uint32_t dw = 0;
        if (!Number(strKey, strValue, 0, UINT32_MAX, dw))
            return false;
        m_profile.dwStallUpload = dw;
        return true;
    }
    if (strKey == "stallstring") {
        std::uint8_t b = 0;
        if (!Number(strKey, strValue, 0, 0xFF, b))
            return false;
        // A set, so repeating an index has no further effect.
        m_profile.setStallStrings.insert(b);
        return true;
    }
    // DFU status 0 means no error, so error= takes only 1..15.
    if (strKey == "error")
        return Number(strKey, strValue, 1, 15, m_profile.bErrorStatus);
    if (strKey == "errorblock")
        return Number(strKey, strValue, 0, UINT32_MAX, m_profile.dwErrorBlock);
    if (strKey == "badstate") {
        std::uint8_t b = 0;
        if (!Number(strKey, strValue, 0, 0xFF, b))
            return false;
        m_profile.bBadState = b;
        return true;
    }
    if (strKey == "badstatus") {
        std::uint8_t b = 0;
        if (!Number(strKey, strValue, 0, 0xFF, b))
            return false;
        m_profile.bBadStatus = b;
        return true;
    }
    // Both keys share the byte check, and the key name picks the field.
    if (strKey == "manifeststate" || strKey == "manifeststatus") {
        std::uint8_t b = 0;
        if (!Number(strKey, strValue, 0, 0xFF, b))
            return false;
        (strKey == "manifeststate" ? m_profile.bManifestState : m_profile.bManifestStatus) = b;
        return true;
    }
    if (strKey == "unplug") {
        std::uint32_t dw = 0;
        if (!Number(strKey, strValue, 0, UINT32_MAX, dw))
            return false;
        m_profile.dwUnplugAfter = dw;
        return true;
    }
    if (strKey == "garbage") {
        // Faults accumulate across repeated garbage= keys.
        if (strValue == "all") {
            for (const auto& g : kGarbageNames)
                m_profile.setGarbage.insert(g.eKind);
            return true;
        }
        for (const auto& g : kGarbageNames)
            if (g.strName == strValue) {
                m_profile.setGarbage.insert(g.eKind);
                return true;
            }
        return Fail("bad value for 'garbage': '" + std::string(strValue) +
                    "' (device, config, string, nofunc, zerolen or all)");
    }
    // Reached by any key with a value that neither applier nor any check above claims.
    return Fail("unknown key '" + std::string(strKey) + "'");
}

} // namespace

// Gives "?" for a value without a row in kModeNames.
std::string_view ModeName(EPrinterMode eMode)
{
    for (const auto& m : kModeNames)
        if (m.eMode == eMode)
            return m.strName;
    return "?";
}

std::optional<EPrinterMode> ParseModeName(std::string_view strName)
{
    for (const auto& m : kModeNames)
        if (m.strName == strName)
            return m.eMode;
    return std::nullopt;
}

// Exact match against kRequestNames; an unknown name gives no value.
std::optional<ERequestKind> ParseRequestName(std::string_view strName)
{
    for (const auto& r : kRequestNames)
        if (r.strName == strName)
            return r.eKind;
    return std::nullopt;
}

// Inverse of ParseRequestName, with "?" for a kind without a row.
std::string_view RequestName(ERequestKind eKind)
{
    for (const auto& r : kRequestNames)
        if (r.eKind == eKind)
            return r.strName;
    return "?";
}

// Loader, and any value not listed, fall through to loader.
const MODEIDENTITY& PRINTERPROFILE::Identity(EPrinterMode eWhich) const
{
    switch (eWhich) {
    case EPrinterMode::App: return app;
    case EPrinterMode::Boot: return boot;
    case EPrinterMode::Loader: break;
    }
    return loader;
}

// Parsing into a fresh default profile means keys not given take their defaults rather than the
// caller's previous values. profile is replaced only when the whole text parsed; on failure it
// stays as it was.
bool ParsePrinterProfile(std::string_view strText, PRINTERPROFILE& profile, std::string& strError)
{
    PRINTERPROFILE parsed;
    CProfileParser parser(parsed, strError);
    if (!parser.Parse(strText))
        return false;
    profile = std::move(parsed);
    return true;
}

// Joins this key list, then the SPC and firmware help in that order, then the note on describing
// several printers.
std::string PrinterProfileHelp()
{
    return "Virtual printer keys (key=value, separated by commas; numbers decimal or 0x hex):\n"
           "  pid=N          product id in the starting mode (default 0x0204); the other modes get\n"
           "                 the same family: application 0x..03, loaders 0x..04\n"
           "  apppid=N, loaderpid=N, bootpid=N   product id of one mode (e.g. apppid=0x0208)\n"
           "  vid=N          vendor id (default 0x2F1D)\n"
           "  bcd=N          bcdDevice (default 2; 3 makes 0x0203/0x0204 a Morrel printer)\n"
           "  mode=M         starting mode: app, loader or boot (default: told by pid, 0x..03 and\n"
           "                 0x..08 app, else loader)\n"
           "  iface=TEXT     interface string in the starting mode; appiface=, loaderiface=,\n"
           "                 bootiface= for one mode (defaults \"Norvane Printer v10\",\n"
           "                 \"NORVANE DFU v10\", \"NORVANE DFU BOOT 20091218\"; the firmware keys\n"
           "                 below change them, a face given here stays until its layer changes)\n"
           "  manufacturer=TEXT, product=TEXT, serial=TEXT   the other strings\n"
           "  port=B-P.P     its place on the bus: bus number and port chain (default: the first\n"
           "                 free port of bus 0); it keeps it through its restarts\n"
           "  transfer=N     wTransferSize (default 1024)\n"
           "  maxpacket=N    bMaxPacketSize0 (default 64)\n"
           "  attrs=N        DFU bmAttributes: 1 can download, 2 can upload, 4 manifestation\n"
           "                 tolerant, 8 will detach (default 0x03)\n"
           "  detach=N       wDetachTimeOut in ms (default 5000)\n"
           "  dfuversion=N   bcdDFUVersion (default 0x0110)\n"
           "  ifnum=N        number of the DFU interface; printer-class interfaces come first (default 0)\n"
           "  poll=MS        bwPollTimeout of a busy reply (default 5)\n"
           "  manifest=MS    bwPollTimeout of the manifestation (default 20)\n"
           "  busy=N         dfuDNBUSY replies per block (default 1)\n"
           "  reenum=MS      time from leaving the bus to arriving again (default 300)\n"
           "  latency=MS     added to every request (default 0)\n"
           "  flash=PATH     the printer's memory, read from PATH at start when it exists and\n"
           "                 written when a download completes\n"
           "  size=N         memory size in bytes (default 16 MiB)\n"
           "  fill=N         a fresh memory holds N bytes of a test pattern (default 0)\n"
           "  next=M         mode a completed download boots into after its reset (default app)\n"
           "Faults:\n"
           "  stall=REQ[:N]  stall request REQ every time, or its N-th time only; REQ is detach,\n"
           "                 dnload, upload, getstatus, clrstatus, getstate, abort, device, config,\n"
           "                 string, tclsend or tclrecv (may be repeated)\n"
           "  stallblock=N   stall the download of block N\n"
           "  stallupload=N  stall the upload of block N\n"
           "  stallstring=I  stall reads of string descriptor I (1 manufacturer, 2 product, 3 serial,\n"
           "                 4 interface; may be repeated)\n"
           "  error=S        report DFU status S (1-15) for block errorblock=N (default 0), then dfuERROR\n"
           "  stuck          sits in dfuERROR; DFU_CLRSTATUS does not clear it\n"
           "  busyforever    every block stays dfuDNBUSY\n"
           "  strictpoll=no  a GETSTATUS sent before the last busy reply's bwPollTimeout has\n"
           "                 passed finds the block done; by default (strictpoll) it is answered\n"
           "                 busy again (dfuDNBUSY, the same bwPollTimeout), as a strict device does\n"
           "  badstate=N     state byte N in every state and status reply (e.g. 0x0B)\n"
           "  badstatus=N    status byte N in every status reply (e.g. 0x10)\n"
           "  unplug=N       leaves the bus after N data blocks of a transfer\n"
           "  garbage=KIND   lying descriptors: device, config, string, nofunc, zerolen or all\n"
           "  noreturn       never comes back after a detach\n"
           "  moveto=B-P.P   comes back at this place after its first restart (moved to another port)\n"
           "  manifeststate=N   state N reported after the zero-length block\n"
           "  manifeststatus=S  status S reported by the manifestation's GETSTATUS (then dfuERROR)\n"
           "  manifestnoidle    a tolerant printer stays in dfuMANIFEST-SYNC after manifestation\n"
           "  unmarked       without the virtual printers' mark: the program takes it for a real printer\n"
           + SpcProfileHelp() + FirmwareProfileHelp() +
           "Several printers: separate their descriptions with ';' (NORVANE_SIMULATE) or give\n"
           "--simulate once per printer.\n";
}

} // namespace velmora::sim
