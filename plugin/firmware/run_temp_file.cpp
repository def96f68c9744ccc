#include "run_temp_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace velmora::firmware {

namespace {

// Far more than runs at once on one image; a folder that refuses them all
// refuses writing too.
constexpr int kMaxNames = 1000;

struct FILECLOSER {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

} // namespace

const std::string& CRunTempFile::Take(const std::string& strFolder, std::string_view strStem)
{
    Delete();
    for (int n = 1; n <= kMaxNames; ++n) {
        std::string strPath = strFolder + std::string(strStem) + "-tmp";
        if (n > 1)
            strPath += "-" + std::to_string(n);
        strPath += ".dfu";
        // "x": created here or not at all, so a name another run holds is never shared.
        const std::unique_ptr<std::FILE, FILECLOSER> pFile(std::fopen(strPath.c_str(), "wbx"));
        if (pFile) {
            m_strPath = std::move(strPath);
            return m_strPath;
        }
        std::error_code ec;
        if (!std::filesystem::exists(strPath, ec))
            break; // not taken, just not creatable: the folder refuses
    }
    return m_strPath;
}

void CRunTempFile::Delete()
{
    if (m_strPath.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(m_strPath, ec);
    m_strPath.clear();
}

} // namespace velmora::firmware
