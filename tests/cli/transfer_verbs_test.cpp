// The transfer verbs of velmora-cli against virtual printers whose memory is
// kept in files: what reached each printer, the files written, the lines
// printed and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "cli_test_util.h"
#include "plugin/firmware/dfu_suffix.h"

namespace velmora::test {
namespace {

using LINES = std::vector<std::string>;

// A larger scale than the other CLI tests use, so transfers of several thousand bytes end quickly.
const std::map<std::string, std::string> kFast{{"NORVANE_TIME_SCALE", "500"}};

std::vector<std::uint8_t> Read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// trunc replaces whatever an earlier run left in the file.
void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& vec)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(vec.data()), static_cast<std::streamsize>(vec.size()));
}

class CliTransferVerbs : public ::testing::Test {
protected:
    // The 7000 bytes follow i * 13 + 5 modulo 256. app.dfu gets the suffix appended, while
    // m_vecImage keeps the image alone, the bytes a printer should end up holding.
    CliTransferVerbs()
    {
        m_vecImage.resize(7000);
        for (std::size_t i = 0; i < m_vecImage.size(); ++i)
            m_vecImage[i] = static_cast<std::uint8_t>(i * 13 + 5);
        Write(Dfu(), m_vecImage);
        device::USB_DEVICE_DESCRIPTOR descriptor;
        descriptor.idVendor = 0x2F1D;
        descriptor.idProduct = 0x0204;
        EXPECT_TRUE(firmware::AppendDfuSuffix(descriptor, Dfu().string()));
    }
    std::filesystem::path Dfu() const { return m_folder.Path() / "app.dfu"; }
    std::filesystem::path Path(const std::string& strName) const { return m_folder.Path() / strName; }
    // A 256-byte transfer size, as the upload line "256-sized packets" shows, and a flash file
    // named in the test folder. Any further keys come after a comma.
    std::string Printer(const std::string& strFlash, const std::string& strMore = "") const
    {
        return "transfer=256,flash=" + Path(strFlash).string() + (strMore.empty() ? "" : "," + strMore);
    }

    CTempFolder m_folder;
    CCliRunner m_cli;
    std::vector<std::uint8_t> m_vecImage;
};

TEST_F(CliTransferVerbs, DownloadSendsTheImageWithoutItsSuffix)
{
    const auto r = m_cli.Run({"--simulate", Printer("flash0"), "download", Dfu().string()}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_EQ(r.Lines(), (LINES{"1 device connected", "Starting download: " + Dfu().string(), "File sent to printer..."}));
    // The flash file holds the image without the suffix that app.dfu carries.
    EXPECT_EQ(Read(Path("flash0")), m_vecImage);
}

TEST_F(CliTransferVerbs, DownloadToThreePrintersAtOnce)
{
    // Three printers at once, the third given a further transfer key. Each must end up with the
    // whole image.
    const auto r = m_cli.Run({"--simulate", Printer("flash0"), "--simulate", Printer("flash1"), "--simulate",
                              Printer("flash2", "transfer=64"), "download", Dfu().string()},
                             kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    for (const char* psz : {"flash0", "flash1", "flash2"})
        EXPECT_EQ(Read(Path(psz)), m_vecImage) << psz;
}

TEST_F(CliTransferVerbs, DownloadFailsWhenAnyNamedPrinterFails)
{
    // The second printer stalls on block 1. The run exits 1, yet the third still receives the full
    // image, and the second's flash file is never created.
    const auto r = m_cli.Run({"--simulate", Printer("flash0"), "--simulate", Printer("flash1", "stallblock=1"),
                              "--simulate", Printer("flash2"), "download", Dfu().string()},
                             kFast);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strOut.find("Device \\Device\\USBPDO-0-2: Failed to download block (1)\nError in Download!\n"),
              std::string::npos)
        << r.strOut;
    EXPECT_EQ(Read(Path("flash2")), m_vecImage);
    EXPECT_FALSE(std::filesystem::exists(Path("flash1")));
}

TEST_F(CliTransferVerbs, DownloadToTheNamedPrinterOnly)
{
    // --device limits the download to the second printer, so the first printer's flash file is
    // never made.
    const auto r = m_cli.Run({"--simulate", Printer("flash0"), "--simulate", Printer("flash1"), "download",
                              Dfu().string(), "--device", "\\Device\\USBPDO-0-2"},
                             kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_EQ(Read(Path("flash1")), m_vecImage);
    EXPECT_FALSE(std::filesystem::exists(Path("flash0")));

    // A path that matches no listed printer fails with exit 1 and a message on standard error.
    const auto rUnknown = m_cli.Run({"--simulate", Printer("flash0"), "download", Dfu().string(), "--device", "x"}, kFast);
    EXPECT_EQ(rUnknown.nExit, 1);
    EXPECT_NE(rUnknown.strErr.find("no listed printer is at x"), std::string::npos);
}

TEST_F(CliTransferVerbs, UploadWithAReferenceComparesAndAppendsItsSuffix)
{
    // The printer is filled beforehand so the upload has the image to read back.
    Write(Path("flash0"), m_vecImage);
    const auto r = m_cli.Run({"--simulate", Printer("flash0"), "upload", Path("out.dfu").string(), "--reference",
                              Dfu().string()},
                             kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    // 7000 bytes in 256-byte packets take 28 packets: 27 full ones (6912 bytes) and one of 88.
    EXPECT_EQ(r.Lines(), (LINES{"1 device connected", "\\Device\\USBPDO-0-1: start uploading 256-sized packets.",
                                "\\Device\\USBPDO-0-1: 28 packets uploaded successfully!",
                                "File " + Path("out.dfu").string() + " is created.", "Compares: Yes"}));
    // With a reference, the file written matches the suffixed app.dfu byte for byte.
    EXPECT_EQ(Read(Path("out.dfu")), Read(Dfu()));

    auto vecOther = m_vecImage;
    // A single flipped bit still exits 0; a mismatch is reported as "Compares: No", not as a
    // failure.
    vecOther[100] ^= 1;
    Write(Path("flash0"), vecOther);
    const auto rNo = m_cli.Run({"--simulate", Printer("flash0"), "upload", Path("out2.dfu").string(), "--reference",
                                Dfu().string()},
                               kFast);
    EXPECT_EQ(rNo.nExit, 0);
    EXPECT_EQ(rNo.Lines().back(), "Compares: No");
}

TEST_F(CliTransferVerbs, UploadWithoutAReferenceWritesTheImageAlone)
{
    Write(Path("flash0"), m_vecImage);
    // Without --reference, the file holds the raw image and no Compares line is printed.
    const auto r = m_cli.Run({"--simulate", Printer("flash0"), "upload", Path("out.bin").string()}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_EQ(Read(Path("out.bin")), m_vecImage);
    EXPECT_EQ(r.strOut.find("Compares"), std::string::npos);
}

TEST_F(CliTransferVerbs, UploadFailures)
{
    // Uploading is refused when two printers are listed, and no output file is written.
    auto r = m_cli.Run({"--simulate", Printer("flash0"), "--simulate", Printer("flash1"), "upload",
                        Path("out.bin").string()},
                       kFast);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strOut.find("Cannot upload more than one device at a time."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));

    // A stall on block 1 fails the upload, and out.bin is left absent.
    r = m_cli.Run({"--simulate", Printer("flash0", "fill=1000,stallupload=1"), "upload", Path("out.bin").string()},
                  kFast);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strOut.find("Device \\Device\\USBPDO-0-1: Failed to upload block (1)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
}

// A script never hangs on a printer that stays busy: after --timeout the
// transfers still running are aborted and the verb fails.
TEST_F(CliTransferVerbs, TimeoutAbortsTheTransfersStillBusy)
{
    struct TIMEOUTCASE {
        const char* pszName;
        std::vector<std::string> vecArgs;
    };
    // Two downloads to printers that never leave busy, and an upload with a very long latency,
    // each given --timeout 2.
    const TIMEOUTCASE arrCases[] = {
        {"download", {"--simulate", Printer("flash1", "busyforever"), "download", "--timeout", "2", Dfu().string()}},
        {"download to two",
         {"--simulate", Printer("flash2", "busyforever"), "--simulate", Printer("flash3", "busyforever"), "download",
          "--timeout", "2", Dfu().string()}},
        {"upload", {"--simulate", Printer("flash4", "latency=60000"), "upload", "--timeout", "2",
                    Path("out.bin").string()}},
    };
    for (const auto& timeout : arrCases) {
        // The wall-clock bound shows that the run gave up rather than waiting out the busy
        // printer.
        const auto tStart = std::chrono::steady_clock::now();
        const auto r = m_cli.Run(timeout.vecArgs, kFast);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20)) << timeout.pszName;
        EXPECT_EQ(r.nExit, 1) << timeout.pszName << "\n" << r.strOut << r.strErr;
        const auto lines = r.Lines();
        // At least one abort line must appear for the transfers still running.
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](const std::string& str) { return str.starts_with("Aborting Device "); }),
                  lines.end())
            << timeout.pszName << "\n" << r.strOut;
        // An aborted transfer must not be reported as a device that is not present.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Error] Device Not Present"), 0) << timeout.pszName;
    }
    // A transfer that ends in time is not touched.
    const auto r = m_cli.Run({"--simulate", Printer("flash5"), "download", "--timeout", "600", Dfu().string()}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_EQ(Read(Path("flash5")), m_vecImage);
}

} // namespace
} // namespace velmora::test
