/*
 * Starts a program with posix_spawnp, sends its standard input, output and error through pipes,
 * feeds it the given input, and collects both outputs until each closes. It then reaps the program
 * and records its exit status. CPipe owns a pipe's two descriptors and closes any still open when
 * it goes out of scope, so every early return of RunProcess releases its pipes.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace velmora::test {

namespace {

// A pipe whose ends close with it.
struct CPipe {
    int fd[2] = {-1, -1};
    CPipe()
    {
        // O_CLOEXEC keeps these descriptors out of the spawned program; the copies dup2 places on
        // 0, 1 and 2 lack the flag and survive the exec.
        if (::pipe2(fd, O_CLOEXEC) != 0)
            fd[0] = fd[1] = -1;
    }
    ~CPipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (fd[0] >= 0)
            ::close(fd[0]);
        fd[0] = -1;
    }
    void CloseWrite()
    {
        if (fd[1] >= 0)
            ::close(fd[1]);
        fd[1] = -1;
    }
    bool Ok() const { return fd[0] >= 0 && fd[1] >= 0; }
};

} // namespace

// getline splits at '\n' and drops it: "a\n\nb\n" gives {"a", "", "b"}, with no entry after the
// final newline.
std::vector<std::string> PROCESSRESULT::Lines() const
{
    std::vector<std::string> vec;
    std::istringstream in(strOut);
    std::string strLine;
    while (std::getline(in, strLine))
        vec.push_back(strLine);
    return vec;
}

bool IsExecutable(const std::string& strProgram)
{
    return !strProgram.empty() && ::access(strProgram.c_str(), X_OK) == 0;
}

PROCESSRESULT RunProcess(const std::vector<std::string>& vecArgv, const std::map<std::string, std::string>& mapEnv,
                         const std::string& strStdin)
{
    PROCESSRESULT result;
    if (vecArgv.empty())
        return result;
    CPipe in, out, err;
    if (!in.Ok() || !out.Ok() || !err.Ok())
        return result;

    std::map<std::string, std::string> mapAll;
    // Entries without '=' are skipped. As mapAll is a std::map, each name appears once and caller
    // values win: an inherited FOO=a with mapEnv {FOO: b} yields only FOO=b.
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const std::string strEntry(*pp);
        const size_t nEq = strEntry.find('=');
        if (nEq != std::string::npos)
            mapAll[strEntry.substr(0, nEq)] = strEntry.substr(nEq + 1);
    }
    for (const auto& [strKey, strValue] : mapEnv)
        mapAll[strKey] = strValue;
    std::vector<std::string> vecEnv;
    for (const auto& [strKey, strValue] : mapAll)
        vecEnv.push_back(strKey + "=" + strValue);
    std::vector<char*> vecEnvp;
    for (auto& str : vecEnv)
        vecEnvp.push_back(str.data());
    vecEnvp.push_back(nullptr);
    // Copied so that data() gives the non-const char* posix_spawnp wants; vecArgp and vecEnvp
    // point into vecArgs and vecEnv, which must not change before the spawn.
    std::vector<std::string> vecArgs = vecArgv;
    std::vector<char*> vecArgp;
    for (auto& str : vecArgs)
        vecArgp.push_back(str.data());
    vecArgp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    pid_t pid = -1;
    const int nSpawn = ::posix_spawnp(&pid, vecArgp[0], &actions, nullptr, vecArgp.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while it still held the write ends of out and err, read
    // would never see end of file.
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    if (nSpawn != 0)
        return result;
    result.bStarted = true;

    // Feed stdin, then read both outputs until both are closed.
    size_t nWritten = 0;
    while (nWritten < strStdin.size()) {
        const ssize_t n = ::write(in.fd[1], strStdin.data() + nWritten, strStdin.size() - nWritten);
        if (n <= 0)
            break;
        nWritten += static_cast<size_t>(n);
    }
    // Closing the write end gives the child end of file on its standard input.
    in.CloseWrite();
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* pTargets[2] = {&result.strOut, &result.strErr};
    int nOpen = 2;
    char buffer[4096];
    while (nOpen > 0) {
        // poll skips entries whose fd is negative, so a finished stream is no longer waited on.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int n = 0; n < 2; ++n) {
            if (fds[n].fd < 0 || fds[n].revents == 0)
                continue;
            const ssize_t nRead = ::read(fds[n].fd, buffer, sizeof buffer);
            if (nRead > 0) {
                pTargets[n]->append(buffer, static_cast<size_t>(nRead));
            } else if (nRead == 0 || errno != EINTR) {
                fds[n].fd = -1;
                --nOpen;
            }
        }
    }
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 9 reports 137.
    result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return result;
}

} // namespace velmora::test
