/*
 * Holds every control's state and the menu under one mutex, and tells a single change sink after
 * each real change. Readers get copies, from Get, Snapshot, GetMenu and the Is and Get helpers, so
 * nothing stays tied to the lock. Writers change one control through Mutate, and Mutate notifies
 * only when a value actually differs. LockInputs overlays a run's lock on top of bEnabled without
 * touching it, and readers fold the two together. The sink is always called after the mutex is
 * released, so a sink that reads the model does not deadlock.
 */
#include "form_model.h"

#include <algorithm>
#include <utility>

namespace velmora::core {

CFormModel::CFormModel() : m_vecControls(BuildMainForm()), m_vecMenu(BuildMainMenu()) {}

// Linear search for the first control with nId. The caller must hold m_mtx.
CONTROLSTATE* CFormModel::FindLocked(int nId)
{
    auto it = std::find_if(m_vecControls.begin(), m_vecControls.end(),
                           [nId](const CONTROLSTATE& c) { return c.nId == nId; });
    return it == m_vecControls.end() ? nullptr : &*it;
}

const CONTROLSTATE* CFormModel::FindLocked(int nId) const
{
    // Reuses the mutable search. The result goes back out as const.
    return const_cast<CFormModel*>(this)->FindLocked(nId);
}

std::optional<CONTROLSTATE> CFormModel::Get(int nId) const
{
    std::lock_guard lock(m_mtx);
    const CONTROLSTATE* p = FindLocked(nId);
    if (p == nullptr)
        return std::nullopt;
    CONTROLSTATE state = *p;
    // A locked control reads as disabled, while its stored bEnabled is kept for when the lock
    // lifts.
    state.bEnabled = state.bEnabled && !state.bLocked;
    return state;
}

std::vector<CONTROLSTATE> CFormModel::Snapshot() const
{
    std::lock_guard lock(m_mtx);
    std::vector<CONTROLSTATE> vecStates = m_vecControls;
    for (CONTROLSTATE& state : vecStates)
        state.bEnabled = state.bEnabled && !state.bLocked;
    return vecStates;
}

// Replaces the whole lock set rather than adding to it. Controls not named become unlocked, and an
// empty span unlocks everything.
void CFormModel::LockInputs(std::span<const int> vecIds)
{
    {
        std::lock_guard lock(m_mtx);
        for (CONTROLSTATE& state : m_vecControls)
            state.bLocked = std::find(vecIds.begin(), vecIds.end(), state.nId) != vecIds.end();
    }
    // Notifies even when nothing changed, since the set is not compared.
    NotifyChanged();
}

void CFormModel::UnlockInputs()
{
    {
        std::lock_guard lock(m_mtx);
        for (CONTROLSTATE& state : m_vecControls)
            state.bLocked = false;
    }
    NotifyChanged();
}

bool CFormModel::IsLocked(int nId) const
{
    std::lock_guard lock(m_mtx);
    const CONTROLSTATE* p = FindLocked(nId);
    return p != nullptr && p->bLocked;
}

// These go through Get, so IsEnabled is false for a locked control. An unknown id gives false, an
// empty text or width 0.
bool CFormModel::IsVisible(int nId) const { auto c = Get(nId); return c && c->bVisible; }
bool CFormModel::IsEnabled(int nId) const { auto c = Get(nId); return c && c->bEnabled; }
bool CFormModel::IsChecked(int nId) const { auto c = Get(nId); return c && c->bChecked; }
std::string CFormModel::GetText(int nId) const { auto c = Get(nId); return c ? c->strText : std::string(); }
int CFormModel::GetWidth(int nId) const { auto c = Get(nId); return c ? c->cx : 0; }

// fnChange runs under the lock and returns whether it altered the control. An unknown id changes
// nothing and notifies nothing.
template <typename F> void CFormModel::Mutate(int nId, F&& fnChange)
{
    bool bChanged = false;
    {
        std::lock_guard lock(m_mtx);
        if (CONTROLSTATE* p = FindLocked(nId))
            bChanged = fnChange(*p);
    }
    if (bChanged)
        NotifyChanged();
}

void CFormModel::Show(int nId, bool bShow)
{
    // std::exchange returns the old value, so a change is reported only when the old value differs
    // from the new one.
    Mutate(nId, [bShow](CONTROLSTATE& c) { return std::exchange(c.bVisible, bShow) != bShow; });
}

void CFormModel::Enable(int nId, bool bEnable)
{
    Mutate(nId, [bEnable](CONTROLSTATE& c) { return std::exchange(c.bEnabled, bEnable) != bEnable; });
}

void CFormModel::SetText(int nId, std::string_view strText)
{
    Mutate(nId, [strText](CONTROLSTATE& c) {
        // Compared first so that rewriting the same text raises no notification.
        if (c.strText == strText)
            return false;
        c.strText = std::string(strText);
        return true;
    });
}

void CFormModel::SetCheck(int nId, bool bChecked)
{
    Mutate(nId, [bChecked](CONTROLSTATE& c) { return std::exchange(c.bChecked, bChecked) != bChecked; });
}

void CFormModel::SetWidth(int nId, int cx)
{
    Mutate(nId, [cx](CONTROLSTATE& c) { return std::exchange(c.cx, cx) != cx; });
}

void CFormModel::SetKind(int nId, EControlKind eKind)
{
    Mutate(nId, [eKind](CONTROLSTATE& c) { return std::exchange(c.eKind, eKind) != eKind; });
}

std::vector<MENUITEM> CFormModel::GetMenu() const
{
    std::lock_guard lock(m_mtx);
    return m_vecMenu;
}

int CFormModel::FindTopMenu(std::string_view strText) const
{
    std::lock_guard lock(m_mtx);
    for (size_t i = 0; i < m_vecMenu.size(); ++i)
        if (m_vecMenu[i].strText == strText)
            return static_cast<int>(i);
    return -1;
}

int CFormModel::FindMenuItem(int nTop, std::string_view strText) const
{
    std::lock_guard lock(m_mtx);
    if (nTop < 0 || static_cast<size_t>(nTop) >= m_vecMenu.size())
        return -1;
    const auto& vecItems = m_vecMenu[static_cast<size_t>(nTop)].vecItems;
    for (size_t i = 0; i < vecItems.size(); ++i)
        if (vecItems[i].strText == strText)
            return static_cast<int>(i);
    return -1;
}

// Out-of-range indexes are ignored. Items after the removed one shift down a position, so
// positions found earlier go stale.
void CFormModel::RemoveMenuItem(int nTop, int nPosition)
{
    {
        std::lock_guard lock(m_mtx);
        if (nTop < 0 || static_cast<size_t>(nTop) >= m_vecMenu.size())
            return;
        auto& vecItems = m_vecMenu[static_cast<size_t>(nTop)].vecItems;
        if (nPosition < 0 || static_cast<size_t>(nPosition) >= vecItems.size())
            return;
        vecItems.erase(vecItems.begin() + nPosition);
    }
    NotifyChanged();
}

void CFormModel::AppendMenuItem(int nTop, MENUITEM item)
{
    {
        std::lock_guard lock(m_mtx);
        if (nTop < 0 || static_cast<size_t>(nTop) >= m_vecMenu.size())
            return;
        m_vecMenu[static_cast<size_t>(nTop)].vecItems.push_back(std::move(item));
    }
    NotifyChanged();
}

namespace {
// Depth-first, first match. A command of 0 matches the first pop-up, because pop-ups carry 0.
MENUITEM* FindCommand(std::vector<MENUITEM>& vecItems, int nCommand)
{
    for (auto& item : vecItems) {
        if (item.nCommand == nCommand)
            return &item;
        if (MENUITEM* p = FindCommand(item.vecItems, nCommand))
            return p;
    }
    return nullptr;
}
} // namespace

void CFormModel::CheckMenuCommand(int nCommand, bool bChecked)
{
    bool bChanged = false;
    {
        std::lock_guard lock(m_mtx);
        if (MENUITEM* p = FindCommand(m_vecMenu, nCommand))
            bChanged = std::exchange(p->bChecked, bChecked) != bChecked;
    }
    if (bChanged)
        NotifyChanged();
}

bool CFormModel::IsMenuCommandChecked(int nCommand) const
{
    std::lock_guard lock(m_mtx);
    // FindCommand takes a mutable vector but only reads it here.
    const MENUITEM* p = FindCommand(const_cast<std::vector<MENUITEM>&>(m_vecMenu), nCommand);
    return p != nullptr && p->bChecked;
}

void CFormModel::SetLampColour(std::uint32_t dwColour)
{
    {
        std::lock_guard lock(m_mtx);
        // An unchanged colour returns before the notification, which keeps repeated blink ticks
        // quiet.
        if (m_dwLampColour == dwColour)
            return;
        m_dwLampColour = dwColour;
    }
    NotifyChanged();
}

std::uint32_t CFormModel::GetLampColour() const
{
    std::lock_guard lock(m_mtx);
    return m_dwLampColour;
}

void CFormModel::SetChangeSink(std::function<void()> fnChanged) { m_sink.Set(std::move(fnChanged)); }

void CFormModel::NotifyChanged() { m_sink.Notify(); }

} // namespace velmora::core
