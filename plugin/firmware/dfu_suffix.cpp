/*
 * Checks and writes the 16-byte suffix at the end of a DFU file. EvaluateDfuSuffix compares a
 * file's tail against the suffix the image should carry. CheckDfuSuffix feeds it the file's last
 * bytes, copies the ids out and logs a mismatch, and DecideSuffixForDownload turns that result
 * into how many bytes to send. On the writing side, AppendDfuSuffix appends the twelve bytes from
 * MakeSuffixHead, then reads the whole file back to append the CRC over everything before it.
 */
#include "dfu_suffix.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "dfu_crc32.h"
#include "firmware_io.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/upgrade/upgrade_run.h"

namespace velmora::firmware {

namespace {

// Suffix offsets 6..11: bcdDFU 0x0110, "UFD" in file order, bLength 16.
constexpr std::array<std::uint8_t, 6> kFixedPart = {0x10, 0x01, 0x55, 0x46, 0x44, 0x10};
// The three signature bytes start at suffix byte 8 and are matched against kFixedPart[2..4].
constexpr std::size_t kSignatureOffset = 8;

} // namespace

SUFFIXEVALUATION EvaluateDfuSuffix(std::span<const std::uint8_t> fileTail, std::span<const std::uint8_t> image)
{
    SUFFIXEVALUATION eval;
    if (fileTail.size() < kSuffixLength || image.size() < kSuffixLength) {
        eval.nResult = SUFFIX_NONE;
        return eval;
    }
    const auto suffix = fileTail.last(kSuffixLength);
    // One matching signature byte is enough to take the file as suffixed.
    bool bAnySignature = false;
    for (std::size_t n = 0; n < 3; ++n)
        bAnySignature |= suffix[kSignatureOffset + n] == kFixedPart[2 + n];
    if (!bAnySignature) {
        eval.nResult = SUFFIX_NONE;
        return eval;
    }
    eval.bcdDevice = GetLe16(suffix, 0);
    eval.idProduct = GetLe16(suffix, 2);
    eval.idVendor = GetLe16(suffix, 4);

    // Bytes 0..5 stay 0xFF but are never compared, because the loop below starts at offset 6 or 7;
    // the ids are read, not checked.
    std::array<std::uint8_t, kSuffixLength> expected{};
    expected.fill(0xFF);
    std::copy(kFixedPart.begin(), kFixedPart.end(), expected.begin() + 6);
    // The CRC covers the image up to its last four bytes, which are the CRC field itself when the
    // image ends with its suffix.
    PutLe32(expected, 12, DfuCrc32(0, image.first(image.size() - 4)));

    // The printers' own files carry bcdDFU 0x0110; the DFU 1.1 standard
    // gives 0x0100, which standard tools (dfu-suffix) write. Both are a DFU
    // 1.1 suffix; the suffix never reaches the device.
    const bool bStandardVersion = suffix[6] == 0x00 && suffix[7] == 0x01;
    // A standard 0x0100 stores 0x00 at offset 6, so the comparison starts at 7. The first
    // differing byte is reported with its offset; a wrong CRC low byte, for example, gives offset
    // 12.
    for (std::size_t n = bStandardVersion ? 7 : 6; n < kSuffixLength; ++n) {
        if (suffix[n] != expected[n]) {
            eval.nResult = SUFFIX_WRONG;
            eval.nOffset = static_cast<int>(n);
            eval.byExpected = expected[n];
            eval.byGot = suffix[n];
            return eval;
        }
    }
    eval.nResult = SUFFIX_VALID;
    return eval;
}

int CheckDfuSuffix(core::CDfuUIWnd& wnd, const std::string& strPath, std::span<const std::uint8_t> image,
                   std::uint16_t& idVendor, std::uint16_t& idProduct, std::uint16_t& bcdDevice)
{
    CFileSource file(strPath);
    if (!file.IsOpen()) {
        wnd.AppendLog("Failed to open DFU file: " + strPath + " to check Suffix.");
        return SUFFIX_NO_FILE;
    }
    // For a 10-byte file only 10 bytes are read, from offset 0, and EvaluateDfuSuffix then reports
    // SUFFIX_NONE; an empty file reads nothing and the read succeeds.
    const std::uint64_t qwTail = std::min<std::uint64_t>(file.Size(), kSuffixLength);
    std::array<std::uint8_t, kSuffixLength> tail{};
    const auto tailSpan = std::span<std::uint8_t>(tail).first(static_cast<std::size_t>(qwTail));
    if (!file.Read(file.Size() - qwTail, tailSpan)) {
        wnd.AppendLog("Failed to open DFU file: " + strPath + " to check Suffix.");
        return SUFFIX_NO_FILE;
    }
    const SUFFIXEVALUATION eval = EvaluateDfuSuffix(tailSpan, image);
    // With no suffix found, the caller's ids are left as they were.
    if (eval.nResult == SUFFIX_NONE)
        return SUFFIX_NONE;
    bcdDevice = eval.bcdDevice;
    idProduct = eval.idProduct;
    idVendor = eval.idVendor;
    if (eval.nResult == SUFFIX_WRONG) {
        char szLine[96];
        std::snprintf(szLine, sizeof szLine, "DFU Suffix Mismatch at offset(%d): expected(0x%02x), got(0x%02x)",
                      eval.nOffset, eval.byExpected, eval.byGot);
        wnd.AppendLog(szLine);
    }
    return eval.nResult;
}

std::array<std::uint8_t, 12> MakeSuffixHead(const device::USB_DEVICE_DESCRIPTOR& descriptor)
{
    std::array<std::uint8_t, 12> head{};
    // Each field is little-endian: idVendor 0x1234 becomes bytes 0x34, 0x12 at offsets 4 and 5.
    PutLe16(head, 0, descriptor.bcdDevice);
    PutLe16(head, 2, descriptor.idProduct);
    PutLe16(head, 4, descriptor.idVendor);
    std::copy(kFixedPart.begin(), kFixedPart.end(), head.begin() + 6);
    return head;
}

bool AppendDfuSuffix(const device::USB_DEVICE_DESCRIPTOR& descriptor, const std::string& strPath)
{
    if (!IsRegularFile(strPath))
        return false;
    std::fstream file(strPath, std::ios::in | std::ios::out | std::ios::binary);
    if (!file)
        return false;
    const auto head = MakeSuffixHead(descriptor);
    file.seekp(0, std::ios::end);
    file.write(reinterpret_cast<const char*>(head.data()), head.size());
    file.flush();
    if (!file)
        return false;

    // The CRC must cover the head just written, so the whole file is read back after the flush.
    file.seekg(0, std::ios::end);
    const auto pos = file.tellg();
    if (pos < 0 || static_cast<std::uint64_t>(pos) > kMaxImageSize)
        return false;
    std::vector<std::uint8_t> vecAll(static_cast<std::size_t>(pos));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(vecAll.data()), static_cast<std::streamsize>(vecAll.size()));
    if (file.gcount() != static_cast<std::streamsize>(vecAll.size()))
        return false;

    std::array<std::uint8_t, 4> crc{};
    PutLe32(crc, 0, DfuCrc32(0, vecAll));
    // Clears any state flags the read left, so the seek and the final write are attempted.
    file.clear();
    file.seekp(0, std::ios::end);
    file.write(reinterpret_cast<const char*>(crc.data()), crc.size());
    file.close();
    return !file.fail();
}

SUFFIXDECISION DecideSuffixForDownload(core::CDfuUIWnd& wnd, const std::string& strPath,
                                       std::span<const std::uint8_t> image)
{
    // Images travel with 32-bit lengths; ReadWholeFile never gives more.
    if (image.size() > kMaxImageSize)
        return {};
    const auto dwLength = static_cast<std::uint32_t>(image.size());
    std::uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
    switch (CheckDfuSuffix(wnd, strPath, image, idVendor, idProduct, bcdDevice)) {
    case SUFFIX_VALID:
        // A valid suffix is not sent: a 1040-byte image goes out as 1024 bytes.
        return {true, dwLength - static_cast<std::uint32_t>(kSuffixLength)};
    case SUFFIX_NONE:
        // With the flag set, the image is sent whole without asking.
        if (upgrade::PfiBlockAddedFlag(wnd).load())
            return {true, dwLength};
        if (wnd.MessageBox("No DFU Suffix Detected. Continue?", "Error", core::EMsgButtons::YesNo) ==
            core::EMsgAnswer::Yes)
            return {true, dwLength};
        return {};
    // SUFFIX_WRONG and SUFFIX_NO_FILE both end here; CheckDfuSuffix has already logged the detail.
    default:
        wnd.MessageBox("DFU Suffix check failed. See Debug box", "Error");
        return {};
    }
}

} // namespace velmora::firmware
