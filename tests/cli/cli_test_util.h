#pragma once
// Runs the real velmora-cli as a user would: stdin empty (so no terminal
// answers questions), stdout and stderr kept, a private working folder.

#include <map>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/test_window.h"

namespace velmora::test {

class CCliRunner {
public:
    CCliRunner();
    // velmora-cli with these arguments; NORVANE_COMMON_APPDATA points into
    // AppData() (whose "Norvane" folder does not exist until made).
    PROCESSRESULT Run(const std::vector<std::string>& vecArgs, const std::map<std::string, std::string>& mapEnv = {}) const;
    const CTempFolder& AppData() const { return m_appData; }
    std::string WorkingFolder() const { return m_appData.Str() + "Norvane/Norvane RUV Irezedorar/"; }

private:
    CTempFolder m_appData;
};

} // namespace velmora::test
