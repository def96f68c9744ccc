#pragma once
// The full-upgrade sequences of the printer families, the serial-flash and
// user-settings erase, and the buttons that start them: "Full Upgrade",
// "Download Application Only", "Flash Erase" and "Erase User Settings".
// Each worker runs on its own thread, reports every step in the log and
// leaves its outcome; devices stay in whatever mode they reached.

#include <atomic>
#include <memory>

#include "upgrade_outcome.h"

namespace velmora::core {
class CDfuUIWnd;
class CWorkerHandle;
}

namespace velmora::upgrade {

void TavikUpgradeWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop);
void MorrelUpgradeWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop);
void DravoUpgradeWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop);
void FlashEraseWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop);

// The erase of the serial flash (bUserSettingsErase 0) or of the user
// settings (1) on the one selected printer.
bool EraseSerialFlash(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);

// A started run: its thread and the outcome it leaves. Both null when the
// press was refused before a thread was made.
struct UPGRADERUN {
    std::shared_ptr<core::CWorkerHandle> hWorker;
    std::shared_ptr<CUpgradeOutcome> pOutcome;
};

// "Full Upgrade" (bApplicationOnly false) and "Download Application Only".
UPGRADERUN StartAutomaticUpgrade(core::CDfuUIWnd& wnd, bool bApplicationOnly);
UPGRADERUN StartTavikUpgrade(core::CDfuUIWnd& wnd);
UPGRADERUN StartMorrelUpgrade(core::CDfuUIWnd& wnd);
UPGRADERUN StartDravoUpgrade(core::CDfuUIWnd& wnd);
// "Flash Erase" (bUserSettings false) and "Erase User Settings".
UPGRADERUN StartFlashErase(core::CDfuUIWnd& wnd, bool bUserSettings);

void RegisterUpgradeButtons(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
