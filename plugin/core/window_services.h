#pragma once
// The outside world of the logic: where log lines go, how a question reaches
// the user, how a file is chosen and how timers tick. The Qt window, the
// console of velmora-cli and the recording fake of the tests implement it; a
// procedure never knows which one it runs in.
//
// Conventions for every implementation:
//  - all calls may come from any thread;
//  - MessageBox blocks the calling thread until the box is answered;
//  - FileDialog returns std::nullopt when the user cancels;
//  - timer ticks are delivered to the sink set with SetTimerSink, one at a
//    time, never concurrently with each other.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// YesNoDefaultNo: a question whose safe answer is No (Enter says No).
enum class EMsgButtons { Ok, YesNo, YesNoDefaultNo };
enum class EMsgIcon { None, Error, Stop, Warning, Information };
enum class EMsgAnswer { Ok, Yes, No, Cancel };

// The caption the host gives every box whose caller names none.
inline constexpr std::string_view kDefaultCaption = "Tessaly";

struct FILEDIALOG {
    bool bSave = false;            // save dialog, else open dialog
    std::string strTitle;
    std::string strFilter;         // "Text (*.x)|*.x|All Files (*.*)|*.*||"
    std::string strDefaultExt;     // without the dot; empty: none
    std::string strInitialFolder;  // empty: the platform's choice
    bool bMustExist = false;
};

class IWindowServices {
public:
    virtual ~IWindowServices() = default;

    // One finished line of the message log (no line end). Called with the
    // window lock held, so lines arrive in the order they were logged.
    virtual void AppendLogLine(std::string_view strLine) = 0;
    // Empty the message log; a single space remains, as in the window.
    virtual void ClearLogView() = 0;

    virtual EMsgAnswer MessageBox(std::string_view strText, std::string_view strCaption,
                                  EMsgButtons eButtons, EMsgIcon eIcon) = 0;

    virtual std::optional<std::string> FileDialog(const FILEDIALOG& dialog) = 0;

    // Periods are real milliseconds (the hub has already applied the time scale).
    // Setting a running timer again restarts it with the new period.
    virtual void SetTimer(int nId, std::uint32_t dwPeriodMs) = 0;
    virtual void KillTimer(int nId) = 0;
    virtual void SetTimerSink(std::function<void(int)> fnOnTimer) = 0;

    // Runs fn on the thread that handles input and timers (device arrival and
    // removal are handled there), after what is already queued.
    virtual void PostToUiThread(std::function<void()> fn) = 0;

    // The admin password dialog: true when it ended with OK.
    virtual bool AskAdminPassword() = 0;
    virtual void ShowAboutBox() = 0;
};

} // namespace velmora::core
