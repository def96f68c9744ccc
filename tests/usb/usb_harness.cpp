/*
 * Runs child programs and drives the emulated USB bus for the tests. RunProgram spawns a program
 * with stdout and stderr on pipes and stdin on /dev/null, gathers both streams until they close or
 * the deadline passes, then reaps the child into a RUNRESULT, whose helpers split the output into
 * lines. CUsbBus writes one command per call to the control file named by VELMORA_USBSIM_CONTROL,
 * numbers printers by counting plug commands, and polls sysfs attributes and device nodes until a
 * printer appears, leaves or shows a product id. The last helpers read, write and seed byte files.
 */
#include "usb_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

extern char** environ;

namespace velmora::test {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

// Setting the descriptor to -1 makes a second call harmless and makes poll skip that slot.
void CloseFd(int& nFd)
{
    if (nFd >= 0)
        ::close(nFd);
    nFd = -1;
}

} // namespace

std::vector<std::string> RUNRESULT::OutLines() const
{
    std::vector<std::string> vec;
    std::string strLine;
    for (std::size_t i = 0; i < strOut.size(); ++i) {
        const char c = strOut[i];
        // A CR directly before LF is dropped, so "a\r\nb" yields "a","b" with no empty line
        // between; a lone CR still ends a line.
        if (c == '\r' && i + 1 < strOut.size() && strOut[i + 1] == '\n')
            continue;
        if (c == '\n' || c == '\r') {
            vec.push_back(strLine);
            strLine.clear();
        } else {
            strLine += c;
        }
    }
    // Text after the last line break is kept; output ending in a break adds no empty entry.
    if (!strLine.empty())
        vec.push_back(strLine);
    return vec;
}

bool RUNRESULT::HasOutLine(const std::string& strLine) const
{
    for (const std::string& str : OutLines())
        if (str == strLine)
            return true;
    return false;
}

RUNRESULT RunProgram(const std::vector<std::string>& vecArgv, std::chrono::milliseconds timeout)
{
    RUNRESULT result;
    int arrOut[2] = {-1, -1};
    int arrErr[2] = {-1, -1};
    // Close-on-exec keeps stray pipe ends out of the child; dup2 clears the flag on the copies it
    // makes, so only fds 1 and 2 stay open there.
    if (::pipe2(arrOut, O_CLOEXEC) != 0 || ::pipe2(arrErr, O_CLOEXEC) != 0) {
        result.strErr = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, arrOut[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, arrErr[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> vecArgs;
    for (const std::string& str : vecArgv)
        vecArgs.push_back(const_cast<char*>(str.c_str()));
    vecArgs.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH when the first argument holds no slash.
    const int nSpawn = posix_spawnp(&pid, vecArgs[0], &actions, nullptr, vecArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read would never see end of file.
    CloseFd(arrOut[1]);
    CloseFd(arrErr[1]);
    if (nSpawn != 0) {
        CloseFd(arrOut[0]);
        CloseFd(arrErr[0]);
        result.strErr = "cannot start " + vecArgv.front();
        return result;
    }

    const auto tpEnd = std::chrono::steady_clock::now() + timeout;
    // The loop ends when both streams reach end of file, not when the child exits, so a descendant
    // still holding the pipes keeps it reading until the deadline.
    while (arrOut[0] >= 0 || arrErr[0] >= 0) {
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tpEnd - std::chrono::steady_clock::now());
        if (msLeft.count() <= 0) {
            result.bTimedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        std::array<pollfd, 2> arrPoll{{{arrOut[0], POLLIN, 0}, {arrErr[0], POLLIN, 0}}};
        if (::poll(arrPoll.data(), arrPoll.size(), static_cast<int>(msLeft.count())) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < arrPoll.size(); ++i) {
            if (arrPoll[i].fd < 0 || arrPoll[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(arrPoll[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.strOut : result.strErr).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file or any error other than EINTR retires that stream.
                CloseFd(i == 0 ? arrOut[0] : arrErr[0]);
            }
        }
    }
    CloseFd(arrOut[0]);
    CloseFd(arrErr[0]);
    int nStatus = 0;
    // Retried on EINTR; after a SIGKILL this also reaps the killed child.
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (!result.bTimedOut)
        result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return result;
}

std::string CliPath() { return VELMORA_CLI_PATH; }

bool CUsbBus::Available()
{
    // Both variables come from the velmora-usbsim wrapper; EXPECT_TRUE records the failure with
    // the hint before returning.
    const bool bInside = std::getenv("VELMORA_USBSIM_CONTROL") != nullptr && std::getenv("UMOCKDEV_DIR") != nullptr;
    EXPECT_TRUE(bInside) << "this suite runs inside velmora-usbsim: velmora-usbsim -- <suite> [gtest flags]";
    return bInside;
}

void CUsbBus::Send(const std::string& strLine)
{
    const char* pszPath = std::getenv("VELMORA_USBSIM_CONTROL");
    ASSERT_NE(pszPath, nullptr);
    // Counted before writing, so printers are numbered 1, 2, ... in plug order; unplug never
    // lowers the count, so a later plug gets a fresh number.
    if (strLine.starts_with("plug "))
        ++m_nPlugged;
    std::ofstream out(pszPath);
    out << strLine << '\n';
}

int CUsbBus::Plug(const std::string& strKeys)
{
    Send("plug " + strKeys);
    // -1 when the printer is not complete within WaitPresent's timeout.
    const int nPrinter = m_nPlugged;
    return WaitPresent(nPrinter) ? nPrinter : -1;
}

void CUsbBus::Unplug(int nPrinter) { Send("unplug " + std::to_string(nPrinter)); }
void CUsbBus::Replug(int nPrinter) { Send("replug " + std::to_string(nPrinter)); }

std::string CUsbBus::Attribute(int nPrinter, const std::string& strName)
{
    // Read through the preload library: /sys is the test bed's.
    std::ifstream in("/sys/bus/usb/devices/1-" + std::to_string(nPrinter) + "/" + strName);
    std::string str;
    std::getline(in, str);
    return str;
}

bool CUsbBus::IsComplete(int nPrinter)
{
    // The test bed writes a device's plain attributes first, then its
    // descriptors, and its device node last.
    const std::string strDevNum = Attribute(nPrinter, "devnum");
    if (strDevNum.empty())
        return false;
    char szNode[32];
    // A devnum of "5" gives "/dev/bus/usb/001/005"; since the node comes last, its presence means
    // the whole device is written.
    std::snprintf(szNode, sizeof szNode, "/dev/bus/usb/001/%03d", std::atoi(strDevNum.c_str()));
    std::error_code ec;
    return std::filesystem::exists(szNode, ec);
}

bool CUsbBus::WaitPresent(int nPrinter, std::chrono::milliseconds timeout)
{
    const auto tpEnd = std::chrono::steady_clock::now() + timeout;
    while (!IsComplete(nPrinter)) {
        if (std::chrono::steady_clock::now() >= tpEnd)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

bool CUsbBus::WaitGone(int nPrinter, std::chrono::milliseconds timeout)
{
    const auto tpEnd = std::chrono::steady_clock::now() + timeout;
    // An empty devnum means the attribute can no longer be read, i.e. the device is gone.
    while (!Attribute(nPrinter, "devnum").empty()) {
        if (std::chrono::steady_clock::now() >= tpEnd)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

bool CUsbBus::WaitProduct(int nPrinter, std::uint16_t idProduct, std::chrono::milliseconds timeout)
{
    char szWanted[8];
    // sysfs shows idProduct as four lowercase hex digits, so 0x0203 becomes "0203".
    std::snprintf(szWanted, sizeof szWanted, "%04x", idProduct);
    const auto tpEnd = std::chrono::steady_clock::now() + timeout;
    // Completeness is checked too, so a printer that has changed product id is only accepted once
    // its device node exists.
    while (Attribute(nPrinter, "idProduct") != szWanted || !IsComplete(nPrinter)) {
        if (std::chrono::steady_clock::now() >= tpEnd)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& vecBytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(vecBytes.data()), static_cast<std::streamsize>(vecBytes.size()));
}

std::vector<std::uint8_t> PatternBytes(std::size_t nSize, std::uint32_t dwSeed)
{
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one 32-bit
    // draw.
    std::mt19937 rng(dwSeed);
    std::vector<std::uint8_t> vec(nSize);
    for (std::uint8_t& b : vec)
        b = static_cast<std::uint8_t>(rng());
    return vec;
}

} // namespace velmora::test
