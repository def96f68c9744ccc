// Classification of a selected file: DFU by marker, BIN reclassified, SHA
// by its trailer (made by python3's hashlib in the stored byte order), and
// bad files that must end in format 2 without reading outside the data.

#include <gtest/gtest.h>

#include "firmware_test_util.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/firmware/firmware_inspect.h"
#include "plugin/firmware/firmware_io.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace core;

// Writes a SHA image with python3: 24 bytes of header (byte 4 = marker), the
// payload, then the bit count and the digest words least significant first.
void MakeShaFile(const std::string& strPath, std::uint8_t byMarker, std::size_t nPayload, bool bSpoil)
{
    RunPython("import sys, hashlib, random\n"
              "path, marker, n, spoil = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
              "rnd = random.Random(n)\n"
              "head = bytearray(rnd.getrandbits(8) for _ in range(24)); head[4] = marker\n"
              "body = bytes(rnd.getrandbits(8) for _ in range(n))\n"
              "d = hashlib.sha1(body).digest()\n"
              "stored = b''.join(d[i:i + 4][::-1] for i in range(0, 20, 4))\n"
              "if spoil: stored = bytes([stored[0] ^ 1]) + stored[1:]\n"
              "open(path, 'wb').write(bytes(head) + body + (8 * n).to_bytes(4, 'big') + stored)\n",
              {strPath, std::to_string(byMarker), std::to_string(nPayload), bSpoil ? "1" : "0"});
}

class Inspect : public ::testing::Test {
protected:
    std::string File(const std::string& strName) const { return (m_folder.Path() / strName).string(); }
    int InspectAs(int nFileType, const std::string& strPath)
    {
        FIRMWARESELECTION selection;
        selection.nFileType = nFileType;
        m_window.Wnd().SetSelection(selection);
        m_window.Services().Reset();
        return firmware::InspectFirmwareFile(m_window.Wnd(), strPath);
    }
    int FileType() { return m_window.Wnd().GetSelection().nFileType; }
    std::vector<std::string> Lines() { return m_window.Services().Lines(); }

    CTempFolder m_folder;
    CTestWindow m_window;
};

TEST_F(Inspect, DfuFileByItsMarker)
{
    struct CASE {
        std::uint8_t byMarker;
        int nFormat;
    };
    for (const CASE& c : {CASE{0xF9, FILE_FORMAT_TAVIK}, CASE{0xA9, FILE_FORMAT_MORREL}, CASE{0x00, FILE_FORMAT_INVALID},
                          CASE{0xAA, FILE_FORMAT_INVALID}}) {
        SCOPED_TRACE(c.byMarker);
        BYTES data = RandomBytes(64, 1);
        data[4] = c.byMarker;
        WriteBytes(File("a.dfu"), data);
        EXPECT_EQ(InspectAs(FILE_TYPE_DFU, File("a.dfu")), c.nFormat);
        EXPECT_EQ(FileType(), FILE_TYPE_DFU);
        EXPECT_TRUE(Lines().empty());
    }
}

TEST_F(Inspect, BinWithMarkerIsADfuImageWithoutDigestCheck)
{
    for (std::uint8_t byMarker : {std::uint8_t{0xA9}, std::uint8_t{0xF9}}) {
        BYTES data = RandomBytes(100, 2);
        data[4] = byMarker;
        WriteBytes(File("a.bin"), data);
        EXPECT_EQ(InspectAs(FILE_TYPE_BIN, File("a.bin")), byMarker == 0xA9 ? FILE_FORMAT_MORREL : FILE_FORMAT_TAVIK);
        EXPECT_EQ(FileType(), FILE_TYPE_DFU);
        EXPECT_EQ(Lines(), std::vector<std::string>{"Inspecting BIN file..."});
    }
}

TEST_F(Inspect, BinWithoutMarkerIsTakenForSha)
{
    MakeShaFile(File("good.bin"), 0x12, 3000, false);
    EXPECT_EQ(InspectAs(FILE_TYPE_BIN, File("good.bin")), FILE_FORMAT_TAVIK);
    EXPECT_EQ(FileType(), FILE_TYPE_SHA);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Inspecting BIN file..."});

    MakeShaFile(File("bad.bin"), 0x12, 3000, true);
    EXPECT_EQ(InspectAs(FILE_TYPE_BIN, File("bad.bin")), FILE_FORMAT_INVALID);
    EXPECT_EQ(FileType(), FILE_TYPE_SHA);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Inspecting BIN file...",
                                                 "Invalid SHA digest found in file: " + File("bad.bin")}));
}

// A correct digest makes a Tavik file whatever byte 4 holds; a wrong one
// is a Morrel image under the SHA name with 0xA9 there, else invalid.
TEST_F(Inspect, ShaFileByItsDigest)
{
    struct CASE {
        std::uint8_t byMarker;
        std::size_t nPayload;
        bool bSpoil;
        int nFormat;
        const char* pszLine; // null: no line; else the line, the path appended for the invalid one
    };
    const CASE cases[] = {
        {0xF9, 0, false, FILE_FORMAT_TAVIK, nullptr},
        {0xA9, 55, false, FILE_FORMAT_TAVIK, nullptr},
        {0x00, 64, false, FILE_FORMAT_TAVIK, nullptr},
        {0x00, 100000, false, FILE_FORMAT_TAVIK, nullptr},
        {0xA9, 1000, true, FILE_FORMAT_MORREL_SHA, "Fake Morrel SHA file found!"},
        {0xF9, 1000, true, FILE_FORMAT_INVALID, "Invalid SHA digest found in file: "},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.byMarker) + "/" + std::to_string(c.nPayload));
        MakeShaFile(File("image.sha"), c.byMarker, c.nPayload, c.bSpoil);
        EXPECT_EQ(InspectAs(FILE_TYPE_SHA, File("image.sha")), c.nFormat);
        EXPECT_EQ(FileType(), FILE_TYPE_SHA);
        if (c.pszLine == nullptr)
            EXPECT_TRUE(Lines().empty());
        else if (c.nFormat == FILE_FORMAT_INVALID)
            EXPECT_EQ(Lines(), std::vector<std::string>{c.pszLine + File("image.sha")});
        else
            EXPECT_EQ(Lines(), std::vector<std::string>{c.pszLine});
    }
}

TEST_F(Inspect, UnopenableFileIsInvalidWithItsLine)
{
    for (int nType : {FILE_TYPE_DFU, FILE_TYPE_SHA, FILE_TYPE_BIN}) {
        for (const std::string& strPath : {File("missing.sha"), m_folder.Path().string()}) {
            EXPECT_EQ(InspectAs(nType, strPath), FILE_FORMAT_INVALID);
            EXPECT_EQ(Lines(), std::vector<std::string>{"Failed to open DFU file: " + strPath + " to check Format."});
            EXPECT_EQ(FileType(), nType);
        }
    }
}

// Files too short for the marker or the trailer: format 2, never a Morrel
// file, whatever their bytes would say if read.
TEST_F(Inspect, ShortFilesAreInvalid)
{
    for (std::size_t nSize : {0, 1, 4, 5, 23}) {
        SCOPED_TRACE(nSize);
        BYTES data(nSize, 0xA9);
        WriteBytes(File("short.x"), data);
        EXPECT_EQ(InspectAs(FILE_TYPE_SHA, File("short.x")), FILE_FORMAT_INVALID);
        EXPECT_EQ(Lines(), std::vector<std::string>{"Invalid SHA digest found in file: " + File("short.x")});
        const int nDfu = InspectAs(FILE_TYPE_DFU, File("short.x"));
        EXPECT_EQ(nDfu, nSize >= 5 ? FILE_FORMAT_MORREL : FILE_FORMAT_INVALID);
        EXPECT_EQ(InspectAs(FILE_TYPE_BIN, File("short.x")), nSize >= 5 ? FILE_FORMAT_MORREL : FILE_FORMAT_INVALID);
    }
}

// A bit count that reaches past the end of the file cannot verify: the file
// is treated as one whose digest does not match.
TEST_F(Inspect, BitCountPastTheEndDoesNotVerify)
{
    for (std::uint32_t dwBits : {0xFFFFFFFFu, 8u * 1001u, 8u * 977u}) {
        SCOPED_TRACE(dwBits);
        BYTES data = RandomBytes(1000, 4);
        data[4] = 0x01;
        const std::size_t nAt = data.size() - 24;
        for (int n = 0; n < 4; ++n)
            data[nAt + static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(dwBits >> (24 - 8 * n));
        WriteBytes(File("long.sha"), data);
        EXPECT_EQ(InspectAs(FILE_TYPE_SHA, File("long.sha")), FILE_FORMAT_INVALID);
        firmware::CMemorySource source(data);
        EXPECT_FALSE(firmware::VerifyShaTrailer(source));
    }
}

} // namespace
} // namespace velmora::test
