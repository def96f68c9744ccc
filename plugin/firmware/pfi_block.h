#pragma once
// The partition-map block that old ("V1") Morrel images lack: when the
// image's Morrel record carries no version, a copy of the image with the PFI
// support file in front is made in the working folder and used instead.

#include <string>

#include "run_temp_file.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::firmware {

inline constexpr const char* kPfiFileName = "PartitionMapMorrelDef.pfi";

// May replace strPath by the temporary file's path (working folder + the
// selected file's title + "TempPFI-tmp.dfu"); sets bPfiBlockAdded then. With
// pCopy the copy is that run's own file (the first free name of the same
// stem) and goes with it. A copy that could not be written whole is removed.
bool AddPfiBlock(core::CDfuUIWnd& wnd, std::string& strPath, CRunTempFile* pCopy = nullptr);

} // namespace velmora::firmware
