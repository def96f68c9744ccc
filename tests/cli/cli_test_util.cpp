/*
 * Launches the velmora-cli program named by VELMORA_TEST_CLI with the test's arguments and an
 * environment whose app-data folder is the runner's temporary folder, and fails the test if the
 * process did not start.
 */
#include "cli_test_util.h"

#include <gtest/gtest.h>

namespace velmora::test {

CCliRunner::CCliRunner() = default;

PROCESSRESULT CCliRunner::Run(const std::vector<std::string>& vecArgs,
                              const std::map<std::string, std::string>& mapEnv) const
{
    std::vector<std::string> vecArgv{VELMORA_TEST_CLI};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    // The caller's entries are applied after this default, so mapEnv can replace
    // NORVANE_COMMON_APPDATA.
    std::map<std::string, std::string> mapAll{{"NORVANE_COMMON_APPDATA", m_appData.Str()}};
    for (const auto& [strKey, strValue] : mapEnv)
        mapAll[strKey] = strValue;
    PROCESSRESULT result = RunProcess(vecArgv, mapAll);
    EXPECT_TRUE(result.bStarted) << VELMORA_TEST_CLI;
    return result;
}

} // namespace velmora::test
