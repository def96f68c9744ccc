#pragma once
// The temporary DFU file a step makes from the chosen image just before it
// sends it, deleted when the step is done with it, on every path.

#include <string>
#include <string_view>

#include "../device/device_info.h"
#include "firmware_selection.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

class CTempDfu {
public:
    CTempDfu() = default;
    ~CTempDfu() { Delete(); }
    CTempDfu(const CTempDfu&) = delete;
    CTempDfu& operator=(const CTempDfu&) = delete;

    // PrepareTempDfu on the file (which reports its own failures).
    bool Prepare(core::CDfuUIWnd& wnd, const FIRMWAREFILE& file, const device::DEVICEINFO* pDevice);
    const std::string& Path() const { return m_strPath; }
    void Delete();
    // Gives the file up: it stays where it is (a loop that ended on an error
    // leaves its last file for the technician).
    void Keep() { m_strPath.clear(); }

private:
    std::string m_strPath;
};

// An extension compared without regard to case.
std::string LowerCase(std::string_view strText);

// The chosen file is still there, and a file, when the step is about to send it.
bool FileExistsForDownload(const std::string& strPath);

} // namespace velmora::upgrade
