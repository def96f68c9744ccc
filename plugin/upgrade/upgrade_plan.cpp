/*
 * Works out, without sending anything, the steps and facts that a full upgrade or an
 * application-only download would go through for the selected file and the printer as listed now.
 * PlanUpgrade first gathers the facts: file, family, mode and versions. It then takes one of three
 * branches by family: Dravo, Tavik, or the Morrel sequence for every other family. A CPlanner
 * appends lines to the plan it was given: each step with its status name and expected time, and
 * each note or refusal with neither. A refusal also marks the plan refused, and RunStepsOf later
 * drops the unnamed lines to give the steps a run would show.
 */
#include "upgrade_plan.h"

#include <array>

#include "platform/platform.h"
#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../device/device_list.h"
#include "../firmware/firmware_io.h"
#include "../firmware/image_record.h"
#include "../spc/spc_device.h"
#include "building_blocks.h"
#include "device_query.h"
#include "firmware_selection.h"
#include "printer_family.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

using namespace device;

namespace {

// The tables are indexed by the plain int value of a family, mode, file type or format. NameOf
// keeps a value outside a table from reading past it.
constexpr std::array<const char*, 7> kFamilyNames{"Tavik", "Morrel", "Brisa", "Quenta", "Pelu", "QUENTA", "Dravo"};
constexpr std::array<const char*, 7> kModeNames{"SPC boot loader",        "SPC BSP loader",      "SPC application",
                                                "DFU boot loader",        "DFU BSP loader",      "DFU application",
                                                "no mode"};
constexpr std::array<const char*, 4> kTypeNames{"DFU", "SHA", "BIN", "invalid"};
constexpr std::array<const char*, 4> kFormatNames{"Tavik", "Morrel", "invalid", "Morrel in a SHA file"};

// Gives "unknown" for a negative value or one at or past N. For example, kTypeNames has 4 entries
// (0 to 3), so both NameOf(kTypeNames, 4) and NameOf(kTypeNames, -1) give "unknown".
template <std::size_t N>
const char* NameOf(const std::array<const char*, N>& arrNames, int n)
{
    return n >= 0 && static_cast<std::size_t>(n) < N ? arrNames[static_cast<std::size_t>(n)] : "unknown";
}


// Appends to the plan it holds by reference, so the plan must outlive it. Two planners may write
// the same plan, as PlanUpgrade does with its early one and its family one.
class CPlanner {
public:
    // The family is the plan's own: a plan leaves the window as it was.
    CPlanner(core::CDfuUIWnd& wnd, UPGRADEPLAN& plan, int nFamily) : m_wnd(wnd), m_plan(plan), m_nFamily(nFamily) {}

    // Takes the step's own expected time; the second form lets a pause carry its own length
    // instead.
    void Step(const RUNSTEPNAME& step, std::string strText) { Step(step, std::move(strText), step.dwExpectedMs); }
    void Step(const RUNSTEPNAME& step, std::string strText, std::uint32_t dwExpectedMs)
    {
        m_plan.vecSteps.push_back(PLANSTEP{std::move(strText), step.pszName, dwExpectedMs});
    }
    // A line under the step before it, or a refusal: no step of its own.
    void Note(std::string strText) { m_plan.vecSteps.push_back(PLANSTEP{std::move(strText), {}, 0}); }
    // The refusal is a note with "ends: " in front, so RunStepsOf drops it while bRefused keeps
    // the verdict. The lines already planned stay in the plan.
    void Refuse(std::string strWhy)
    {
        Note("ends: " + std::move(strWhy));
        m_plan.bRefused = true;
    }

    // The way from the mode the printer is in to its DFU BSP loader, as the
    // Morrel and Dravo sequences take it.
    void PlanPreparation(EDeviceMode eMode)
    {
        // A printer in its SPC application first leaves it. The IsSpcMode test then adds the
        // loader switch for any SPC mode, and a DFU application is only left. The switch names the
        // Tavik file only when the planner's family is Tavik; every other family gets the Morrel
        // one.
        if (eMode == DEVICE_MODE_SPC_RUN)
            Step(kStepLeaveApplication, "leave the application over SPC (detach) and wait for the BSP loader");
        if (IsSpcMode(eMode))
            Step(kStepSwitchLoader, m_nFamily == FAMILY_TAVIK ? "switch the loader to its DFU form (SDFU2DFU.sha)"
                                                              : "switch the loader to its DFU form (SDFU2DFUMorrel.sha)");
        else if (eMode == DEVICE_MODE_RUN)
            Step(kStepLeaveApplication, "leave the application (DFU detach) and wait for the BSP loader");
    }

    // The image and the pause after it, in which the printer restarts.
    void PlanImage(const std::string& strText, std::uint32_t dwPauseMs)
    {
        Step(kStepImage, strText);
        // Whole seconds by integer division: 10000 ms reads "wait 10 s" and 1000 ms reads "wait 1
        // s". The step itself still carries the exact milliseconds.
        Step(kStepRestart, "wait " + std::to_string(dwPauseMs / 1000) + " s for the printer to restart", dwPauseMs);
    }

    void PlanMorrel(EDeviceMode eMode, const std::string& strPath)
    {
        firmware::CFileSource image(strPath);
        // A file that does not open counts as not V1, so neither the partition map note nor the
        // settings erase is planned.
        const bool bV1 = image.IsOpen() && firmware::ScanRecords(image).bV1;
        Step(kStepCheckFile, "check the file's DFU suffix");
        if (bV1)
            Note("  put the partition map (Support Files/PartitionMapMorrelDef.pfi) in front of the V1 image");
        // With the erase box checked, a V1 image is planned as preparation, erase, then a second
        // preparation from the application mode the temporary firmware leaves. For example, a
        // printer in DEVICE_MODE_RUN is planned as: leave, erase, leave again, image, restart.
        if (bV1 && m_wnd.Form().IsChecked(core::IDC_ERASE_USER_SETTINGS_CHECK)) {
            PlanPreparation(eMode);
            Step(kStepEraseSettings,
                 "download Support Files/ERASEUSERSET.dfu, wait 20 s, erase the user settings, wait 16 s");
            // The temporary firmware runs as an application, in the form the
            // printer's own ran in.
            eMode = IsSpcMode(eMode) ? DEVICE_MODE_SPC_RUN : DEVICE_MODE_RUN;
        } else if (m_wnd.Form().IsChecked(core::IDC_ERASE_USER_SETTINGS_CHECK)) {
            // The box checked for a file that is not V1 only adds the kKeepSettingsNote line; no
            // erase step is planned.
            Note(std::string("  ") + kKeepSettingsNote);
        }
        PlanPreparation(eMode);
        // The Morrel sequence gets a 10 s restart pause after its image.
        PlanImage("download " + strPath, 10000);
    }

    void PlanTavik(EDeviceMode eMode, const IMAGEVERSION& bsp, bool bBspKnown, bool bAppOnly, int nFileType,
                   const std::string& strPath)
    {
        // Both boot modes are refused before any step, so a refused Tavik plan holds only its
        // refusal line.
        if (eMode == DEVICE_MODE_SPC_BOOT) {
            Refuse("Printer running BOOT code, please update BSP first...");
            return;
        }
        if (eMode == DEVICE_MODE_DFU_BOOT) {
            // The full upgrade meets the boot code first, whose update
            // refuses a printer in boot mode; only the application is
            // stopped by the mode itself.
            Refuse(bAppOnly ? "Printer not in DFU BSP mode, aborting download..."
                            : std::string(kBootModeBox));
            return;
        }
        if (eMode == DEVICE_MODE_SPC_RUN)
            Step(kStepLeaveApplication, "leave the application over SPC (detach) and wait for the BSP loader");
        else if (eMode == DEVICE_MODE_RUN)
            Step(kStepLeaveApplication, "leave the application (DFU detach) and wait for the BSP loader");
        // bOld needs a version that was read in this mode and is not current. An unread version is
        // neither old nor current, so the steps below are planned under the note for the old case.
        const bool bOld = bBspKnown && !bsp.bCurrent;
        if (!bBspKnown)
            Note("read the BSP version once the loader runs; when it is old:");
        // A full upgrade with an old or unread BSP gets the boot upgrade and the BSP download,
        // indented under the note. Application only with a SHA file: an old BSP refuses outright,
        // and an unread one only notes the end it would meet. A DFU file goes on to the image
        // either way.
        if (!bAppOnly && (bOld || !bBspKnown)) {
            Step(kStepBootUpgrade, "  boot upgrade from Support Files/TVKDFUBootUpgrade_20100415.sha (asks for the UPGRADE KEY)");
            Step(kStepBsp, "  BSP from Support Files/R4Bsp_20170224.dfu");
        } else if (bAppOnly && (bOld || !bBspKnown) && nFileType == core::FILE_TYPE_SHA) {
            if (bOld) {
                // The first line of the box the run ends with.
                Refuse("Sorry, this Firmware download cannot be completed.");
                return;
            }
            Note("  ends: the BSP is too old for a SHA application");
        }
        // The loader switch is listed only when the BSP is current or unread. A known old BSP in
        // an SPC mode gets no switch step here.
        if (IsSpcMode(eMode) && (bsp.bCurrent || !bBspKnown))
            Step(kStepSwitchLoader, "switch the loader to its DFU form (SDFU2DFU.sha)");
        // A SHA file is wrapped as DFU before download, and the Tavik restart pause is 1 s.
        PlanImage(nFileType == core::FILE_TYPE_SHA ? "wrap the SHA image as DFU and download it" : "download " + strPath,
                  1000);
    }

private:
    core::CDfuUIWnd& m_wnd;
    UPGRADEPLAN& m_plan;
    // Used only to choose the switch file's name in PlanPreparation.
    const int m_nFamily;
};

} // namespace

const char* ModeName(int eMode) { return NameOf(kModeNames, eMode); }

// Keeps the named steps in order with their expected times. Notes and the refusal line have empty
// names and are dropped, so a plan refused before any step gives an empty list.
std::vector<core::RUNSTEP> RunStepsOf(const UPGRADEPLAN& plan)
{
    std::vector<core::RUNSTEP> vecSteps;
    for (const PLANSTEP& step : plan.vecSteps)
        if (!step.strName.empty())
            vecSteps.push_back(core::RUNSTEP{step.strName, step.dwExpectedMs});
    return vecSteps;
}

UPGRADEPLAN PlanUpgrade(core::CDfuUIWnd& wnd, bool bApplicationOnly)
{
    UPGRADEPLAN plan;
    CPlanner early(wnd, plan, FAMILY_MORREL); // refusals only, before the family is known
    const core::FIRMWARESELECTION selection = wnd.GetSelection();
    // The file fact is written before any check, so even a plan refused for its file shows what
    // was selected.
    plan.vecFacts.push_back("file: " + selection.strFirmwarePath + ", type " + NameOf(kTypeNames, selection.nFileType) +
                            ", format " + NameOf(kFormatNames, selection.nFileFormat));
    if (selection.strFirmwarePath.empty() || !FileExistsForDownload(selection.strFirmwarePath)) {
        early.Refuse("Upgrade file cannot be opened, please verify it exists and retry.");
        return plan;
    }
    PDEVICEINFO pDevice;
    // A single selected DFU printer or a present SPC device is enough; with neither, the plan ends
    // here.
    if (!wnd.Devices().PeekSingleSelectedDevice(pDevice) && !wnd.Spc().IsSpcPresent()) {
        early.Refuse("No printer detected (not DFU or SPC)");
        return plan;
    }
    // SPC wins when both are present. When no DFU printer was peeked, the check above means SPC is
    // present, so pDevice is dereferenced only when a DFU printer was found.
    const bool bSpc = wnd.Spc().IsSpcPresent() || !pDevice;
    const USB_DEVICE_DESCRIPTOR descriptor = bSpc ? wnd.Spc().SpcGetDeviceDescriptor() : pDevice->DeviceDescriptor;
    const int nFamily = FamilyOf(descriptor.idProduct, descriptor.bcdDevice);
    CPlanner planner(wnd, plan, nFamily);
    // The mode as the run sees it once the run has set the family (a DFU
    // boot loader reads as one only for some families).
    const EDeviceMode eMode = bSpc ? wnd.Devices().GetDeviceMode(nullptr) : DfuDeviceMode(*pDevice, nFamily);
    plan.vecFacts.push_back(std::string("family: ") + NameOf(kFamilyNames, nFamily));
    plan.vecFacts.push_back(std::string("mode: ") + NameOf(kModeNames, eMode));

    // The BSP version counts as known only in DEVICE_MODE_SPC_LOADER or DEVICE_MODE_DFU.
    // CheckImageVersion is called in every mode, with pDevice null on SPC, but its text is shown
    // only when known.
    const bool bBspKnown = eMode == DEVICE_MODE_SPC_LOADER || eMode == DEVICE_MODE_DFU;
    const IMAGEVERSION bsp = CheckImageVersion(wnd, eMode, pDevice.get());
    plan.vecFacts.push_back(bBspKnown ? "bsp version: " + bsp.strText + (bsp.bCurrent ? " (current)" : " (old)")
                                      : std::string("bsp version: not shown in this mode"));
    // The boot version is the DFU printer's interface string, shown only in DFU boot mode.
    plan.vecFacts.push_back(eMode == DEVICE_MODE_DFU_BOOT && pDevice ? "boot version: " + pDevice->strInterface
                                                                     : std::string("boot version: not shown in this mode"));

    const int nFormat = selection.nFileFormat;
    // The Dravo box counts only for a Morrel printer. With the box, any valid format passes; a
    // Dravo printer itself needs a Morrel-format file.
    const bool bDravoCheck = nFamily == FAMILY_MORREL && wnd.Form().IsChecked(core::IDC_DRAVO_CHECK);
    // The first failing check refuses, in this order: format, application only, then SPC boot. A
    // passing Dravo plan is just the preparation and a 10 s image, with no partition map or
    // settings erase.
    if (nFamily == FAMILY_DRAVO || bDravoCheck) {
        if (bDravoCheck && nFormat == core::FILE_FORMAT_INVALID)
            planner.Refuse(std::string(kInvalidFormatBox));
        else if (!bDravoCheck && nFormat != core::FILE_FORMAT_MORREL)
            planner.Refuse("File type/device mismatch. Aborting download!");
        else if (bApplicationOnly)
            planner.Refuse("Dravo devices do not support Application only upgrades.");
        else if (eMode == DEVICE_MODE_SPC_BOOT)
            planner.Refuse("Device running BOOT code, please update BSP first...");
        else {
            planner.PlanPreparation(eMode);
            planner.PlanImage("download " + selection.strFirmwarePath, 10000);
        }
        return plan;
    }
    if (nFamily == FAMILY_TAVIK) {
        if (nFormat != core::FILE_FORMAT_TAVIK)
            planner.Refuse("File type/printer mismatch. Aborting download!");
        else
            planner.PlanTavik(eMode, bsp, bBspKnown, bApplicationOnly, selection.nFileType, selection.strFirmwarePath);
        return plan;
    }
    // Only the Morrel, Brisa and FAMILY_QUENTA_UPPER families also accept a Morrel image in a SHA
    // file; any family reaching here accepts the plain Morrel format.
    const bool bTakesSha = nFamily == FAMILY_MORREL || nFamily == FAMILY_BRISA || nFamily == FAMILY_QUENTA_UPPER;
    if (nFormat != core::FILE_FORMAT_MORREL && !(bTakesSha && nFormat == core::FILE_FORMAT_MORREL_SHA))
        planner.Refuse("File type/printer mismatch. Aborting download!");
    else if (bApplicationOnly)
        planner.Refuse("Morrel, Solvar and Brisa Printers do not support Application only upgrades.");
    else if (eMode == DEVICE_MODE_SPC_BOOT)
        planner.Refuse("Printer running BOOT code, please update BSP first...");
    else
        planner.PlanMorrel(eMode, selection.strFirmwarePath);
    return plan;
}

} // namespace velmora::upgrade
