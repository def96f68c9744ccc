// What a virtual printer's firmware makes of what it receives: the image of
// a DFU download, the image of an SPC download, the resets of its SPC form
// and the boot-update trigger. Each turns into new layers and the firmware
// that boots next, in which form; the change goes through SetLayers.

#include "dfu_printer.h"

#include "plugin/spc/spc_protocol.h"

namespace velmora::sim {

namespace {

// The name under which a boot-upgrade image runs as an application.
std::string BootUpgradeName(const std::string& strVersion) { return "Boot upgrade " + strVersion; }

void InstallApplication(PRINTERLAYERS& layers, std::string strName)
{
    layers.bHasApp = true;
    layers.strAppName = std::move(strName);
    layers.strBootUpgrade.clear();
}

void InstallBsp(PRINTERLAYERS& layers, const IMAGEMARK& mark, bool bSpcForm)
{
    layers.bHasBsp = true;
    layers.nBspVersion = mark.nBspVersion;
    layers.strBspDate = mark.strBspDate;
    layers.bBspSpcForm = bSpcForm;
}

void Erase(PRINTERLAYERS& layers, EImageKind eKind, PRINTERCOUNTERS& counters)
{
    // The user settings live in the serial flash: erasing it takes them too.
    layers.bUserSettings = false;
    if (eKind == EImageKind::EraseSerialFlash) {
        layers.bSerialFlashErased = true;
        ++counters.dwSerialFlashErases;
    } else {
        ++counters.dwUserSettingsErases;
    }
}

} // namespace

CDfuPrinter::BOOTTARGET CDfuPrinter::LoaderTarget(const PRINTERLAYERS& layers)
{
    // Without a BSP the boot loader is all there is.
    if (!layers.bHasBsp)
        return {EPrinterMode::Boot, layers.bBootSpcForm};
    return {EPrinterMode::Loader, layers.bBspSpcForm};
}

CDfuPrinter::BOOTTARGET CDfuPrinter::AppTarget(const PRINTERLAYERS& layers)
{
    // A boot-upgrade application always runs in the SPC form.
    return {EPrinterMode::App, layers.bAppSpcForm || !layers.strBootUpgrade.empty()};
}

CDfuPrinter::BOOTTARGET CDfuPrinter::PlainTarget(const PRINTERLAYERS& layers) const
{
    // An image without a mark boots into what the description's next= says.
    switch (m_profile.eAfterManifest) {
    case EPrinterMode::App: return AppTarget(layers);
    case EPrinterMode::Boot: return {EPrinterMode::Boot, layers.bBootSpcForm};
    case EPrinterMode::Loader: break;
    }
    return {EPrinterMode::Loader, layers.bBspSpcForm};
}

bool CDfuPrinter::AcceptsDfuImage(const IMAGEMARK& mark) const
{
    switch (mark.eKind) {
    case EImageKind::Bsp:
        // The BSP loader does not replace itself; the boot loader installs a BSP.
        return m_layers.eMode == EPrinterMode::Boot;
    case EImageKind::Application:
    case EImageKind::BootUpgrade:
    case EImageKind::LoaderToDfu:
    case EImageKind::LoaderToSpc:
        // Applications and loader images are the BSP loader's business.
        return m_layers.eMode == EPrinterMode::Loader;
    default: return true;
    }
}

CDfuPrinter::BOOTTARGET CDfuPrinter::ActOnDfuImage(const IMAGEMARK& mark, PRINTERLAYERS& layers)
{
    const BOOTTARGET same{layers.eMode, false};
    switch (mark.eKind) {
    case EImageKind::EraseSerialFlash:
    case EImageKind::EraseUserSettings:
        Erase(layers, mark.eKind, m_counters);
        return same;
    case EImageKind::FlushBsp:
        layers.bHasBsp = false;
        return {EPrinterMode::Boot, false};
    // A loader switch holds for this run of the loader only: the next time
    // the printer leaves its application, the loader starts in its own form
    // again, and the upgrades switch it once more.
    case EImageKind::LoaderToSpc: return {EPrinterMode::Loader, true};
    case EImageKind::LoaderToDfu: return {EPrinterMode::Loader, false};
    case EImageKind::BootUpgrade:
        InstallApplication(layers, BootUpgradeName(mark.strBootVersion));
        layers.strBootUpgrade = mark.strBootVersion;
        return AppTarget(layers);
    case EImageKind::Bsp:
        // Installed by the DFU boot loader: its loader comes up in the DFU form.
        InstallBsp(layers, mark, false);
        return LoaderTarget(layers);
    case EImageKind::Application:
        InstallApplication(layers, mark.strAppName);
        return AppTarget(layers);
    case EImageKind::Plain: break;
    }
    // An application the printer knows no name of; its face stays.
    InstallApplication(layers, {});
    return PlainTarget(layers);
}

CDfuPrinter::BOOTTARGET CDfuPrinter::ActOnSpcImage(const IMAGEMARK& mark, PRINTERLAYERS& layers)
{
    if (layers.eMode == EPrinterMode::Boot) {
        // The SPC boot loader takes a BSP; an image without a mark counts as
        // one of the default version and date.
        if (mark.eKind == EImageKind::Bsp) {
            InstallBsp(layers, mark, true);
            return LoaderTarget(layers);
        }
        if (mark.eKind == EImageKind::Plain) {
            InstallBsp(layers, IMAGEMARK{EImageKind::Bsp, {}, kDefaultBspVersion, kDefaultBspDate, {}}, true);
            return LoaderTarget(layers);
        }
        return {EPrinterMode::Boot, true};
    }
    switch (mark.eKind) {
    case EImageKind::FlushBsp:
        // The BSP is gone: the boot loader comes up in the DFU form.
        layers.bHasBsp = false;
        return {EPrinterMode::Boot, false};
    case EImageKind::LoaderToDfu: return {EPrinterMode::Loader, false};
    case EImageKind::BootUpgrade:
        InstallApplication(layers, BootUpgradeName(mark.strBootVersion));
        layers.strBootUpgrade = mark.strBootVersion;
        return AppTarget(layers);
    case EImageKind::Application:
        InstallApplication(layers, mark.strAppName);
        return AppTarget(layers);
    default:
        // Anything else leaves the SPC loader as it was.
        return {EPrinterMode::Loader, true};
    }
}

SPCRESET CDfuPrinter::RestartFromSpc(PRINTERLAYERS layers, BOOTTARGET target)
{
    if (!target.bSpcForm) {
        // It leaves the SPC driver; the DFU side starts it (LeaveSpcForm).
        SetLayers(layers);
        m_eSpcExit = target.eMode;
        return SPCRESET{ESpcNext::DfuForm, m_profile.spc.strConfiguration, 0};
    }
    SetLayers(layers);
    StartMode(target.eMode, true);
    return SPCRESET{target.eMode == EPrinterMode::App ? ESpcNext::SpcRuntime : ESpcNext::SpcIdle,
                    m_profile.spc.strConfiguration, 0};
}

SPCRESET CDfuPrinter::OnSpcReset(std::int16_t nState, std::span<const std::uint8_t> image)
{
    std::lock_guard lock(m_mtx);
    if (m_bSpcRestartPending) {
        // The boot update is written: any reset now is the restart it makes.
        m_bSpcRestartPending = false;
        return RestartFromSpc(m_layers, {m_eSpcExit, false});
    }
    switch (nState) {
    case spc::SPC_STATE_WAIT_USB_RESET:
        // Detached from its application: the loader starts, in its own form.
        return RestartFromSpc(m_layers, LoaderTarget(m_layers));
    case spc::SPC_STATE_MANIFEST_WAIT_RESET: {
        PRINTERLAYERS layers = m_layers;
        const BOOTTARGET target = ActOnSpcImage(ReadImageMark(image), layers);
        return RestartFromSpc(std::move(layers), target);
    }
    default:
        return SPCRESET{ESpcNext::Same, m_profile.spc.strConfiguration, 0};
    }
}

std::optional<SPCRESET> CDfuPrinter::OnSpcBootTrigger()
{
    std::lock_guard lock(m_mtx);
    // Only a boot-upgrade application acts on the trigger, and only with the
    // upgrade key in place; without it the application just goes on running.
    if (m_layers.eMode != EPrinterMode::App || !m_layers.bSpcForm || m_layers.strBootUpgrade.empty() ||
        m_profile.firmware.bNoUpgradeKey || m_bSpcRestartPending)
        return std::nullopt;
    PRINTERLAYERS layers = m_layers;
    layers.strBootVersion = layers.strBootUpgrade;
    layers.bBootSpcForm = false;
    layers.bHasBsp = false;
    layers.bHasApp = false;
    layers.strAppName.clear();
    layers.strBootUpgrade.clear();
    SetLayers(layers);
    m_eSpcExit = EPrinterMode::Boot;
    m_bSpcRestartPending = true;
    return SPCRESET{ESpcNext::DfuForm, m_profile.spc.strConfiguration, kBootWriteMs};
}

} // namespace velmora::sim
