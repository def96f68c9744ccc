#pragma once
// Conversions into the DFU file that is actually sent: a SHA image wrapped
// in an image record, or a DFU image with a fresh suffix, each behind the
// option records the window's flags ask for, in the working folder.

#include <string>

#include "plugin/device/device_info.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::firmware {

// Logged by every conversion that writes option records while the build
// carries placeholder values (see cmake/options.cmake).
inline constexpr char kPlaceholderOptionsLine[] =
    "Warning: the option records carry placeholder values (a build without the site's values)";

// Makes working folder + strTitle + "-tmp.dfu" from the file (extension
// "sha" or "dfu", any case) and returns its path in strOutPath; a failed
// conversion leaves no file there. pDevice may
// be null when the SPC interface holds the printer. Sets bAddCreatedRecord
// for SHA files and for DFU files whose title contains "-created".
bool PrepareTempDfu(core::CDfuUIWnd& wnd, const std::string& strPath, const std::string& strName,
                    const std::string& strExt, const std::string& strTitle, const device::DEVICEINFO* pDevice,
                    std::string& strOutPath);
// As PrepareTempDfu; bForceCreated adds the created-marker record whatever
// the file's name (velmora-cli convert --created).
bool PrepareTempDfu(core::CDfuUIWnd& wnd, const std::string& strPath, const std::string& strName,
                    const std::string& strExt, const std::string& strTitle, const device::DEVICEINFO* pDevice,
                    std::string& strOutPath, bool bForceCreated);

// The conversion of PrepareTempDfu into strOutPath, a run's own temporary
// file (CRunTempFile), which its owner deletes whatever the result.
bool ConvertToTempDfu(core::CDfuUIWnd& wnd, const std::string& strPath, const std::string& strExt,
                      const std::string& strTitle, const device::DEVICEINFO* pDevice, const std::string& strOutPath,
                      bool bForceCreated = false);

// Option records, a 0x002C image record header and the SHA file, then the suffix.
bool EncapsulateSha(core::CDfuUIWnd& wnd, const std::string& strInPath, const std::string& strOutPath,
                    const std::string& strTitle, const device::DEVICEINFO* pDevice);

// Option records and the DFU file without its last 16 bytes, then a new suffix.
bool ResuffixDfu(core::CDfuUIWnd& wnd, const std::string& strInPath, const std::string& strOutPath,
                 const device::DEVICEINFO* pDevice);

} // namespace velmora::firmware
