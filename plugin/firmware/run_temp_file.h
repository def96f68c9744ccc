#pragma once
// CRunTempFile: one temporary file of one run in the working folder. Two runs
// on the same image at once (two steps, the window beside velmora-cli) must
// not write one file, so the name is taken when the run needs it and the
// file created at once, exclusively: the first of <stem>-tmp.dfu,
// <stem>-tmp-2.dfu, <stem>-tmp-3.dfu ... that nobody holds. The file goes
// with the object on every path, unless the run keeps it.

#include <string>
#include <string_view>

namespace velmora::firmware {

class CRunTempFile {
public:
    CRunTempFile() = default;
    ~CRunTempFile() { Delete(); }
    CRunTempFile(const CRunTempFile&) = delete;
    CRunTempFile& operator=(const CRunTempFile&) = delete;

    // Deletes the file held so far, then takes a fresh name in strFolder
    // (ending in a separator) and creates the file empty. Returns its path;
    // empty when no file could be created there (the writer reports that).
    const std::string& Take(const std::string& strFolder, std::string_view strStem);
    const std::string& Path() const { return m_strPath; }
    // Removes the file and forgets it.
    void Delete();
    // Leaves the file where it is and forgets it (a loop that ended on an
    // error leaves its last file for the technician).
    void Keep() { m_strPath.clear(); }

private:
    std::string m_strPath;
};

} // namespace velmora::firmware
