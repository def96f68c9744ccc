#pragma once
// Runs a program to its end and keeps what it wrote: for tests that drive
// velmora-cli or a peer tool (python3, dfu-suffix) as a user would.

#include <map>
#include <string>
#include <vector>

namespace velmora::test {

struct PROCESSRESULT {
    bool bStarted = false; // false: the program could not be started
    int nExit = -1;        // exit status; 128 + signal when killed by one
    std::string strOut;
    std::string strErr;
    // strOut split at line ends (no empty last entry).
    std::vector<std::string> Lines() const;
};

// vecArgv[0] is the program (a path, or a name looked up in PATH). Standard
// input is empty (/dev/null) unless strStdin is given. mapEnv adds to or
// replaces variables of this process's environment.
PROCESSRESULT RunProcess(const std::vector<std::string>& vecArgv,
                         const std::map<std::string, std::string>& mapEnv = {}, const std::string& strStdin = {});

// True when strProgram names an executable file.
bool IsExecutable(const std::string& strProgram);

} // namespace velmora::test
