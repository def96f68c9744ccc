#pragma once
// The state of every control of the main window and of its menu, by id.
// The logic reads and writes it; the Qt view renders it and writes user input
// (check marks, edit texts) back. A test reads a face of the window here.
//
// Thread-safe: every call may come from any thread. The change sink is called
// after each change, outside the model's lock, on the changing thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "change_sink.h"

namespace velmora::core {

enum class EControlKind {
    OwnerButton,   // owner-drawn push button
    CommandLink,   // the two TCL buttons, drawn by the platform
    CheckBox,
    ManualCheckBox, // a check box whose mark only the logic sets (a click does not toggle it)
    Static,
    Edit,
    ListView,
    Combo,
    GroupBox,
    GreyFrame,
};

struct CONTROLSTATE {
    int nId = 0;
    EControlKind eKind = EControlKind::Static;
    // Position and size in dialog units of the 539 x 327 form.
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string strText;
    bool bVisible = true;
    bool bEnabled = true;
    bool bChecked = false;
    bool bReadOnly = false;
    // Disabled for the length of a run whatever bEnabled says; Get and
    // Snapshot report such a control as disabled.
    bool bLocked = false;
};

struct MENUITEM {
    std::string strText;
    int nCommand = 0;               // 0 for a pop-up
    bool bChecked = false;
    std::vector<MENUITEM> vecItems; // items of a pop-up
};

class CFormModel {
public:
    // Builds form 10053 with its template texts and the full menu 10017.
    CFormModel();

    // Form size in dialog units.
    static constexpr int kFormWidth = 539;
    static constexpr int kFormHeight = 327;

    std::optional<CONTROLSTATE> Get(int nId) const;
    std::vector<CONTROLSTATE> Snapshot() const;

    bool IsVisible(int nId) const;
    bool IsEnabled(int nId) const;
    bool IsChecked(int nId) const;
    std::string GetText(int nId) const;
    int GetWidth(int nId) const;

    void Show(int nId, bool bShow);
    void Enable(int nId, bool bEnable);
    void SetText(int nId, std::string_view strText);
    void SetCheck(int nId, bool bChecked);
    void SetWidth(int nId, int cx);
    // Changes a control's style (a push button turned into a check box).
    void SetKind(int nId, EControlKind eKind);

    // A run's inputs are fixed while it runs: the controls named are shown
    // disabled, and their commands refused, until UnlockInputs. What the
    // logic enables or disables meanwhile is kept and shows afterwards.
    void LockInputs(std::span<const int> vecIds);
    void UnlockInputs();
    bool IsLocked(int nId) const;

    // Menu: top-level pop-ups ("Help", "Options") with their items.
    std::vector<MENUITEM> GetMenu() const;
    // Position of the top-level pop-up or of an item inside it, compared by
    // full text; -1 when absent.
    int FindTopMenu(std::string_view strText) const;
    int FindMenuItem(int nTop, std::string_view strText) const;
    void RemoveMenuItem(int nTop, int nPosition);
    void AppendMenuItem(int nTop, MENUITEM item);
    // Check marks of command items, wherever they sit in the menu.
    void CheckMenuCommand(int nCommand, bool bChecked);
    bool IsMenuCommandChecked(int nCommand) const;

    // The activity lamp above the device list, 0x00BBGGRR.
    void SetLampColour(std::uint32_t dwColour);
    std::uint32_t GetLampColour() const;

    void SetChangeSink(std::function<void()> fnChanged);

private:
    template <typename F> void Mutate(int nId, F&& fnChange);
    void NotifyChanged();
    CONTROLSTATE* FindLocked(int nId);
    const CONTROLSTATE* FindLocked(int nId) const;

    mutable std::mutex m_mtx;
    std::vector<CONTROLSTATE> m_vecControls;
    std::vector<MENUITEM> m_vecMenu;
    std::uint32_t m_dwLampColour = 0x404040; // RGB(64,64,64), the idle grey
    CChangeSink m_sink;
};

// The form's control table (ids, kinds, template texts, layout).
std::vector<CONTROLSTATE> BuildMainForm();
// Menu 10017 as the template holds it, before start-up removes anything.
std::vector<MENUITEM> BuildMainMenu();

} // namespace velmora::core
