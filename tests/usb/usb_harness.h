#pragma once
// What the usb suites share. Each test of these suites runs inside
// velmora-usbsim on a bus of its own that starts empty: the test plugs the
// printers it needs through the control pipe, then runs the program under
// test - velmora-cli without --simulate, dfu-util, or the hub with the libusb
// transport in this very process - which sees them as real USB devices.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

struct RUNRESULT {
    int nExit = -1;          // the exit status, or -1 when it did not end in time
    bool bTimedOut = false;
    std::string strOut;
    std::string strErr;

    // stdout split at line feeds (a CR LF counts as one line end; a lone CR,
    // as progress bars use, also ends a line).
    std::vector<std::string> OutLines() const;
    bool HasOutLine(const std::string& strLine) const;
};

// Runs a program to its end (killed after timeout) with this process's
// environment - the emulated bus included - and captures its output.
RUNRESULT RunProgram(const std::vector<std::string>& vecArgv,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// velmora-cli of this build.
std::string CliPath();

// The emulated bus this test runs on.
class CUsbBus {
public:
    // False (with a failed expectation) when the test is not run inside
    // velmora-usbsim.
    static bool Available();

    // Plugs a printer (the --simulate keys) into the next port and waits
    // until it is enumerated; returns its number (1, 2, ...) or -1.
    int Plug(const std::string& strKeys);
    void Unplug(int nPrinter);
    void Replug(int nPrinter);

    // Waits until printer n is on the bus / is off the bus / shows this product id.
    bool WaitPresent(int nPrinter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitGone(int nPrinter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitProduct(int nPrinter, std::uint16_t idProduct, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // A sysfs attribute of printer n as a program sees it ("" when absent).
    static std::string Attribute(int nPrinter, const std::string& strName);

    // One line to the bus's control pipe as it stands; a "plug" sent this way
    // still takes the next number.
    void Send(const std::string& strLine);

private:
    // On the bus with its device node in place.
    static bool IsComplete(int nPrinter);
    int m_nPlugged = 0;
};

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& vecBytes);
// Bytes that no two tests share by accident.
std::vector<std::uint8_t> PatternBytes(std::size_t nSize, std::uint32_t dwSeed);

} // namespace velmora::test
