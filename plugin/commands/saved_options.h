#pragma once
// The two saved printer options ("3:1 Barcode Override", "Short Ticket
// Support") in ConfigSave.txt in the working folder.

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::commands {

// Loads the file into check boxes 10300/10303 and their flags. A missing or
// unreadable file leaves both off.
void LoadSavedOptions(core::CDfuUIWnd& wnd);
// Writes both flags; every failure is silent.
void SaveSavedOptions(core::CDfuUIWnd& wnd);

} // namespace velmora::commands
