#pragma once
// DownloadToSelectedDevices: the blocking download of one file to the
// selected printers. It reads the file, acts on its DFU suffix, starts one
// DownloadWorker per selected printer in DFU mode that can download - all of
// them sharing one image - and waits for the worker of the last printer in
// the list. Runs on the calling worker thread.

#include <string>
#include <vector>

#include "../device/device_info.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// True when the transfer to the last listed printer, the one it waited for,
// ended with RESULT_OK.
bool DownloadToSelectedDevices(core::CDfuUIWnd& wnd, const std::string& strPath);

// The same for the devices given, in their order, instead of the selection
// (vecDevices must not be empty). A procedure that has already picked its
// printer sends to that one: asking the selection again would give every
// listed printer, since the first query cleared the selection.
bool DownloadToDevices(core::CDfuUIWnd& wnd, const std::string& strPath,
                       const std::vector<device::PDEVICEINFO>& vecDevices);

} // namespace velmora::upgrade
