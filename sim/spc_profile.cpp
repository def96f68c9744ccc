/*
 * Parses one key=value pair of a printer profile into the SPCPROFILE fields of the SPC form, and
 * supplies the matching help text. ApplySpcKey returns nullopt for a key outside its list, so the
 * caller can try the key elsewhere. It returns false with strError filled for a known key whose
 * value is missing or refused, and true once the value is stored. Number values go through
 * ParseProfileNumber with the largest value allowed, and any smallest value is checked here.
 */
#include "spc_profile.h"

#include "profile_number.h"

namespace velmora::sim {

namespace {

// Always returns false, so a check can return Bad(...) directly as the false result; spcblock=5
// gives "bad value for 'spcblock': '5' (10 to 65535)".
bool Bad(std::string_view strKey, std::string_view strValue, std::string_view strExpected, std::string& strError)
{
    strError = "bad value for '" + std::string(strKey) + "': '" + std::string(strValue) + "' (" +
               std::string(strExpected) + ")";
    return false;
}

} // namespace

std::optional<bool> ApplySpcKey(std::string_view strKey, std::string_view strValue, bool bHasValue, SPCPROFILE& profile,
                                std::string& strError)
{
    // The list must hold every key handled below: any listed key not matched by an earlier branch
    // falls through to the final spcstuck branch.
    static constexpr std::string_view kKeys[] = {"form",     "spcstate", "config",    "spcblock", "spcnaming",
                                                 "spcstall", "spcfault", "spcerror",  "spcsilent", "spcunplug",
                                                 "spcstuck", "intpacket", "intzlp",    "stallint",
                                                 "spcif0",   "spcgap",   "spcnofunc"};
    bool bKnown = false;
    for (std::string_view strKnown : kKeys)
        bKnown = bKnown || strKnown == strKey;
    if (!bKnown)
        return std::nullopt;
    // Only a key with no value at all fails here; an empty value goes on to the key's own check,
    // so config= stores an empty string.
    if (!bHasValue) {
        strError = "missing value for '" + std::string(strKey) + "'";
        return false;
    }
    // Shared by every numeric branch as ParseProfileNumber's result.
    std::uint64_t qwValue = 0;
    if (strKey == "form") {
        if (strValue != "spc" && strValue != "dfu")
            return Bad(strKey, strValue, "spc or dfu", strError);
        profile.bSpcForm = strValue == "spc";
        return true;
    }
    if (strKey == "spcstate") {
        if (strValue != "runtime" && strValue != "idle")
            return Bad(strKey, strValue, "runtime or idle", strError);
        profile.eStartState = strValue == "runtime" ? ESpcStartState::Runtime : ESpcStartState::Idle;
        return true;
    }
    if (strKey == "config") {
        // A longer string is refused, not truncated.
        if (strValue.size() > 200)
            return Bad(strKey, strValue, "at most 200 characters", strError);
        profile.strConfiguration = std::string(strValue);
        return true;
    }
    if (strKey == "spcblock") {
        // 65535 is passed as the limit; values below 10 are refused here.
        if (!ParseProfileNumber(strValue, 0xFFFF, qwValue) || qwValue < 10)
            return Bad(strKey, strValue, "10 to 65535", strError);
        profile.wBlockSize = static_cast<std::uint16_t>(qwValue);
        return true;
    }
    if (strKey == "intpacket") {
        // High speed allows interrupt packets up to 1024 bytes.
        if (!ParseProfileNumber(strValue, 1024, qwValue) || qwValue < 1)
            return Bad(strKey, strValue, "1 to 1024", strError);
        profile.wInterruptPacket = static_cast<std::uint16_t>(qwValue);
        return true;
    }
    if (strKey == "intzlp") {
        if (strValue != "yes" && strValue != "no")
            return Bad(strKey, strValue, "yes or no", strError);
        profile.bIntZlp = strValue == "yes";
        return true;
    }
    if (strKey == "stallint") {
        // 0 is refused because message numbers count from 1.
        if (!ParseProfileNumber(strValue, 0xFFFFFFFF, qwValue) || qwValue < 1)
            return Bad(strKey, strValue, "a message number from 1", strError);
        profile.dwStallMessage = static_cast<std::uint32_t>(qwValue);
        return true;
    }
    if (strKey == "spcif0") {
        if (strValue != "vendor")
            return Bad(strKey, strValue, "vendor", strError);
        // Only "vendor" is accepted, and no key clears the flag once set.
        profile.bVendorInterfaceZero = true;
        return true;
    }
    if (strKey == "spcgap" || strKey == "spcnofunc") {
        // spcgap starts at 1 while spcnofunc allows 0; both stop at 7, the highest index of up to
        // 8 interfaces.
        const std::uint64_t qwMin = strKey == "spcgap" ? 1 : 0;
        if (!ParseProfileNumber(strValue, 7, qwValue) || qwValue < qwMin)
            return Bad(strKey, strValue, strKey == "spcgap" ? "1 to 7" : "0 to 7", strError);
        (strKey == "spcgap" ? profile.bGapBefore : profile.bNoFunctional) = static_cast<std::uint8_t>(qwValue);
        return true;
    }
    if (strKey == "spcnaming") {
        if (strValue != "dash" && strValue != "zero")
            return Bad(strKey, strValue, "dash or zero", strError);
        profile.bDashNaming = strValue == "dash";
        return true;
    }
    if (strKey == "spcstall") {
        if (!ParseProfileNumber(strValue, 0xFFFFFFFF, qwValue))
            return Bad(strKey, strValue, "a control code such as 0x222004", strError);
        // Each spcstall adds a code, and the set drops duplicates, so spcstall=0x222004 given
        // twice stores one entry.
        profile.setStalledCodes.insert(static_cast<std::uint32_t>(qwValue));
        return true;
    }
    if (strKey == "spcfault") {
        // Each fault kind sets its own flag and none clears another, so several spcfault keys
        // combine.
        if (strValue == "no108")
            profile.bNoDownloadFeature = true;
        else if (strValue == "nodownload")
            profile.bCannotDownload = true;
        else if (strValue == "noevent")
            profile.bNoEventInterface = true;
        else if (strValue == "filler")
            profile.bFillerItem = true;
        else
            return Bad(strKey, strValue, "no108, nodownload, noevent or filler", strError);
        return true;
    }
    if (strKey == "spcerror" || strKey == "spcsilent" || strKey == "spcunplug") {
        if (!ParseProfileNumber(strValue, 0xFFFF, qwValue))
            return Bad(strKey, strValue, "a block number 0 to 65535", strError);
        // The reference picks the field by key; a repeated key overwrites, so the last value wins.
        auto& dwBlock = strKey == "spcerror" ? profile.dwErrorBlock
                        : strKey == "spcsilent" ? profile.dwSilentBlock
                                                : profile.dwUnplugBlock;
        dwBlock = static_cast<std::uint32_t>(qwValue);
        return true;
    }
    // spcstuck
    if (strValue == "waitreset")
        profile.eStuck = ESpcStuck::WaitReset;
    else if (strValue == "idle")
        profile.eStuck = ESpcStuck::Idle;
    else if (strValue == "manifest")
        profile.eStuck = ESpcStuck::Manifest;
    else
        return Bad(strKey, strValue, "waitreset, idle or manifest", strError);
    return true;
}

std::string SpcProfileHelp()
{
    // Backslashes are doubled twice in the source, so the text shows \\.\vezar-N and \\.\vezar0N.
    return "SPC form (the printer's application or loader as an SPC class device):\n"
           "  form=F         form it starts in: spc or dfu (default dfu)\n"
           "  spcstate=S     runtime (its application) or idle (its loader in upgrade idle;\n"
           "                 default runtime)\n"
           "  config=TEXT    configuration string; its date marks the loader: 2009-12-18 the boot\n"
           "                 loader, on or after 2010-04-27 a current BSP (default\n"
           "                 \"SPC BSP 2010-06-01\")\n"
           "  spcblock=N     block size of its download interface (default 64)\n"
           "  intpacket=N    wMaxPacketSize of its interrupt IN endpoints (default 64): on USB a\n"
           "                 message goes in packets of this size and ends with a short packet\n"
           "  intzlp=yes|no  a message of an exact multiple of packets ends with a zero-length\n"
           "                 packet (yes, default) or with nothing (no)\n"
           "SPC faults:\n"
           "  spcnaming=dash device objects named \\\\.\\vezar-N instead of \\\\.\\vezar0N\n"
           "  spcstall=CODE  this control code always fails, e.g. 0x222004 (may be repeated)\n"
           "  spcfault=KIND  no108 (no download interface), nodownload (its feature cannot\n"
           "                 download), noevent (no event interface), filler (filler state items)\n"
           "  spcerror=N     download block N is answered with the error state 0x8001\n"
           "  spcsilent=N    download block N is never answered\n"
           "  spcunplug=N    pulled out when download block N arrives\n"
           "  spcstuck=S     never reaches waitreset, idle or manifest\n"
           "  spcif0=vendor  on USB interface 0 is a vendor-specific interface of another kind;\n"
           "                 the SPC interfaces follow it\n"
           "  spcgap=N       on USB the interface numbers skip one before SPC interface N\n"
           "  spcnofunc=N    SPC interface N lists no functional descriptor (0x41)\n"
           "  stallint=N     on USB the event pipe stalls at its N-th message and stays stalled\n"
           "                 until the host clears the halt\n";
}

} // namespace velmora::sim
