// Verbs of the transfers: the DOWNLOAD button's procedure, and a printer's
// image read back as the upload dialog does (with its Save As rules and,
// given a reference, its comparison).

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_services.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/device/dfu_requests.h"
#include "plugin/transfer/upload_button.h"
#include "plugin/transfer/upload_compare_model.h"
#include "plugin/upgrade/download_starter.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/plain_download.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

constexpr std::uint32_t kPauseAfterTransferMs = 10000;

// The listed printers named by interface path (any case) or by their name
// in messages, in the order given; every listed printer when none is named.
// False after saying which one is not listed.
bool FindPrinters(CLICONTEXT& ctx, const std::vector<std::string>& vecNames, std::vector<int>& vecRows)
{
    if (vecNames.empty()) {
        const auto vecListed = ctx.wnd.DeviceListModel().Snapshot();
        for (std::size_t n = 0; n < vecListed.size(); ++n)
            if (vecListed[n].pRecord)
                vecRows.push_back(static_cast<int>(n));
        return true;
    }
    for (const std::string& strName : vecNames) {
        const int nRow = FindListedPrinter(ctx, strName);
        if (nRow < 0)
            return false;
        vecRows.push_back(nRow);
    }
    return true;
}

// --timeout SECONDS: once they have passed, Abort is pressed on the
// printers still busy, so a script never hangs on a printer that stays
// busy. From then on no transfer of the command may run: one the starter
// begins late (it goes printer by printer) or one the Abort could not reach
// (it ends at the first printer it cannot open) is stopped as well. Without
// the option it watches nothing.
class CTransferDeadline {
public:
    CTransferDeadline(core::CDfuUIWnd& wnd, std::uint64_t qwSeconds) : m_wnd(wnd)
    {
        if (qwSeconds > 0)
            m_thread = std::thread([this, dwMs = static_cast<std::uint32_t>(qwSeconds * 1000)] { Watch(dwMs); });
    }
    ~CTransferDeadline()
    {
        m_bDone.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    CTransferDeadline(const CTransferDeadline&) = delete;
    CTransferDeadline& operator=(const CTransferDeadline&) = delete;

    // True once Abort was pressed because the time ran out.
    bool Expired() const { return m_bExpired.load(); }

private:
    static constexpr std::uint32_t kLookAgainMs = 50;

    void Watch(std::uint32_t dwMs)
    {
        if (!m_wnd.Clock().Sleep(dwMs, &m_bDone))
            return;
        do {
            const std::vector<device::PDEVICEINFO> vecBusy = SelectBusyRows();
            if (vecBusy.empty())
                continue;
            if (!m_bExpired.exchange(true)) {
                m_wnd.AppendLog("Time-out: aborting the transfers still running");
                m_wnd.OnCommand(core::IDC_ABORT);
            }
            for (const device::PDEVICEINFO& pDevice : vecBusy)
                device::StopDeviceWorker(m_wnd, *pDevice);
        } while (m_wnd.Clock().Sleep(kLookAgainMs, &m_bDone));
    }

    // Selects the rows whose printer a transfer holds, and only those.
    std::vector<device::PDEVICEINFO> SelectBusyRows()
    {
        std::vector<device::PDEVICEINFO> vecBusy;
        std::lock_guard lock(m_wnd.WindowLock());
        device::CDeviceListModel& model = m_wnd.DeviceListModel();
        const auto vecRows = model.Snapshot();
        for (std::size_t n = 0; n < vecRows.size(); ++n) {
            const bool bRowBusy = vecRows[n].pRecord && vecRows[n].pRecord->HasThread();
            model.SetSelected(static_cast<int>(n), bRowBusy);
            if (bRowBusy)
                vecBusy.push_back(vecRows[n].pRecord);
        }
        return vecBusy;
    }

    core::CDfuUIWnd& m_wnd;
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bExpired{false};
    std::thread m_thread; // last: starts when everything above exists
};

constexpr std::uint64_t kLongestTimeout = UINT32_MAX / 1000;

void SelectRows(CLICONTEXT& ctx, const std::vector<int>& vecRows)
{
    std::lock_guard lock(ctx.wnd.WindowLock());
    for (int nRow : vecRows)
        ctx.wnd.DeviceListModel().SetSelected(nRow, true);
}

int RunDownload(CLICONTEXT& ctx)
{
    std::string strFile;
    std::uint64_t qwTimeout = 0;
    const std::vector<std::string> vecNames = TakeDevicePaths(ctx.args);
    ctx.args.TakeNumber("--timeout", qwTimeout, kLongestTimeout);
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    std::vector<int> vecRows;
    if (!FindPrinters(ctx, vecNames, vecRows))
        return kExitFailure;

    // The file as "Select FIRMWARE" would have stored it.
    core::FIRMWARESELECTION selection = ctx.wnd.GetSelection();
    const upgrade::FIRMWAREFILE file = upgrade::SplitFirmwarePath(strFile);
    selection.strFirmwarePath = file.strPath;
    selection.strFirmwareName = file.strName;
    selection.strFirmwareExt = file.strExt;
    selection.strFirmwareTitle = file.strTitle;
    ctx.wnd.SetSelection(selection);

    if (vecRows.size() <= 1) {
        // One printer (or none): exactly the button's procedure.
        SelectRows(ctx, vecRows);
        CTransferDeadline deadline(ctx.wnd, qwTimeout);
        const bool bSent = upgrade::PlainDownload(ctx.wnd);
        return bSent && !deadline.Expired() ? kExitOk : kExitFailure;
    }
    // Several printers at once: the button's steps for each of them. Every
    // one of them must take the file for the verb to succeed, not only the
    // last one the procedure waits for.
    std::vector<device::PDEVICEINFO> vecDevices;
    for (int nRow : vecRows)
        if (const auto row = ctx.wnd.DeviceListModel().GetRow(nRow); row && row->pRecord) {
            row->pRecord->dwResult.store(device::RESULT_STALLED);
            vecDevices.push_back(row->pRecord);
        }
    ctx.wnd.AppendLog("Starting download: " + file.strPath);
    bool bAll = false;
    {
        CTransferDeadline deadline(ctx.wnd, qwTimeout);
        bAll = upgrade::DownloadToDevices(ctx.wnd, file.strPath, vecDevices);
        for (const auto& pDevice : vecDevices) {
            if (const auto hWorker = pDevice->GetThread())
                hWorker->Wait();
            bAll = bAll && pDevice->dwResult.load() == device::RESULT_OK;
        }
        bAll = bAll && !deadline.Expired();
    }
    if (!bAll)
        return kExitFailure;
    ctx.wnd.AppendLog("File sent to printer...");
    // The button's pause after a transfer, while the printers restart.
    ctx.wnd.Clock().Sleep(kPauseAfterTransferMs);
    return kExitOk;
}

int RunUpload(CLICONTEXT& ctx)
{
    std::string strOut;
    std::string strDevice;
    std::string strReference;
    std::uint64_t qwTimeout = 0;
    ctx.args.TakeOption("--device", strDevice);
    ctx.args.TakeOption("--reference", strReference);
    ctx.args.TakeNumber("--timeout", qwTimeout, kLongestTimeout);
    if (!ctx.args.TakePositional(strOut, "OUT") || !ctx.args.Finish())
        return ctx.UsageError();
    std::vector<int> vecRows;
    if (!FindPrinters(ctx, strDevice.empty() ? std::vector<std::string>{} : std::vector<std::string>{strDevice},
                      vecRows))
        return kExitFailure;
    if (!strDevice.empty())
        SelectRows(ctx, vecRows);

    // The Upload button's checks, then the dialog's commands.
    const auto pDialog = transfer::PrepareUploadDialog(ctx.wnd);
    if (!pDialog)
        return kExitFailure;
    int nExit = kExitFailure;
    if ((strReference.empty() || pDialog->LoadReference(strReference)) && pDialog->OnUpload()) {
        bool bExpired = false;
        {
            CTransferDeadline deadline(ctx.wnd, qwTimeout);
            if (const auto hWorker = pDialog->Job().pDevice->GetThread())
                hWorker->Wait();
            bExpired = deadline.Expired();
        }
        const auto state = pDialog->GetState();
        if (!bExpired && state.bSaveAsEnabled && pDialog->SaveDeviceImage(strOut)) {
            if (!strReference.empty())
                ctx.Print("Compares: " + state.strCompares);
            nExit = kExitOk;
        }
    }
    pDialog->OnClose();
    return nExit;
}

} // namespace

std::vector<VERB> TransferVerbs()
{
    return {
        VERB{"download", "FILE [--device PATH]... [--timeout SECONDS]",
             "send FILE as the DOWNLOAD button does, to the printers named (all listed ones when none is); "
             "after --timeout, Abort the printers still busy and fail",
             true, RunDownload},
        VERB{"upload", "OUT [--device PATH] [--reference FILE] [--timeout SECONDS]",
             "read a printer's image into OUT (with a reference, its suffix is appended and the comparison printed); "
             "after --timeout, Abort the printer if still busy and fail",
             true, RunUpload},
    };
}

} // namespace velmora::cli
