#pragma once
// The temporary DFU file a step makes from the chosen image just before it
// sends it, deleted when the step is done with it, on every path.

#include <string>
#include <string_view>

#include "../device/device_info.h"
#include "../firmware/run_temp_file.h"
#include "firmware_selection.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

class CTempDfu {
public:
    // The conversion (which reports its own failures) into a file of this
    // object's own: another run on the same image writes another file.
    bool Prepare(core::CDfuUIWnd& wnd, const FIRMWAREFILE& file, const device::DEVICEINFO* pDevice);
    const std::string& Path() const { return m_file.Path(); }
    void Delete() { m_file.Delete(); }
    // Gives the file up: it stays where it is (a loop that ended on an error
    // leaves its last file for the technician).
    void Keep() { m_file.Keep(); }

private:
    firmware::CRunTempFile m_file;
};

// An extension compared without regard to case.
std::string LowerCase(std::string_view strText);

// The chosen file is still there, and a file, when the step is about to send it.
bool FileExistsForDownload(const std::string& strPath);

} // namespace velmora::upgrade
