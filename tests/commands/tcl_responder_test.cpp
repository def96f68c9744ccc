/*
 * Drives sim::CTclResponder the way a host would: commands are wrapped by the real CTclOverUsb
 * encoder, sent with OnSend, and the pending reply is fetched with OnReceive and decoded. The
 * cases check that answers are built from the PRINTERSTRINGS given to the responder, that a reply
 * is handed out once, that a long echo is cut, and that malformed packets are refused. A refused
 * packet must also leave an earlier pending answer untouched. RestoreChecksum lets a test damage
 * one header field without also breaking the checksum.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/commands/tcl_over_usb.h"
#include "sim/tcl_responder.h"

namespace velmora::test {
namespace {

using namespace commands;
using BYTES = std::vector<std::uint8_t>;

// Descriptor strings and ids handed to every responder; the expected answers below are spelled out
// from exactly these values, so changing one means changing those answers too.
sim::PRINTERSTRINGS Strings()
{
    sim::PRINTERSTRINGS strings;
    strings.strManufacturer = "Norvane Global";
    strings.strProduct = "Tavik 3";
    strings.strSerialNumber = "TV3-000417";
    strings.strInterface = "DFU BSP 4.12";
    strings.idVendor = 0x1E3D;
    strings.idProduct = 0x0204;
    strings.bcdDevice = 0x0312;
    return strings;
}

// Uses the real encoder and unwraps it with value(), which throws if encoding failed, so an
// unencodable command fails the test instead of sending an empty packet.
BYTES Packet(std::string_view str) { return CTclOverUsb().EncodeTclPacket(str).value(); }

// Recomputes the checksum after a test has edited the packet and stores it in bytes 12 to 15,
// least significant byte first, so that only the intended fault remains.
void RestoreChecksum(BYTES& packet)
{
    const std::uint32_t dw = TclPacketChecksum(packet);
    for (std::size_t i = 0; i < 4; ++i)
        packet[12 + i] = static_cast<std::uint8_t>(dw >> (8 * i));
}

// What the printer has ready, read the way a host reads it.
std::string Ask(sim::CTclResponder& printer, std::string_view strCommand)
{
    EXPECT_TRUE(printer.OnSend(Packet(strCommand))) << strCommand;
    const BYTES answer = printer.OnReceive();
    EXPECT_LE(answer.size(), 1024u);
    // A reply shorter than a header, such as the empty one when nothing is pending, is only
    // decoded; full replies also have their kind byte and stored checksum checked.
    if (answer.size() >= 16) {
        EXPECT_EQ(answer[0], TCL_PACKET_KIND);
        EXPECT_EQ(answer[12] | (answer[13] << 8) | (answer[14] << 16) | (std::uint32_t{answer[15]} << 24),
                  TclPacketChecksum(answer));
    }
    return CTclOverUsb().DecodeTclPacket(answer);
}

// Known queries match regardless of case, leading blanks or a trailing CR LF; anything else,
// including a query without its question mark and the empty command, comes back verbatim after
// ECHO.
TEST(TclResponder, AnswersFromThePrintersOwnStrings)
{
    sim::CTclResponder printer(Strings());
    struct CASE {
        const char* szCommand;
        const char* szAnswer;
    };
    for (CASE c : {
             CASE{"VER?", "VER DFU BSP 4.12"},
             CASE{"ver?\r\n", "VER DFU BSP 4.12"},
             CASE{"  Id?", "ID Norvane Global, Tavik 3, VID 0x1E3D, PID 0x0204, BCD 0x0312"},
             CASE{"SN?", "SN TV3-000417"},
             CASE{"STATUS?", "STATUS READY"},
             CASE{"HELP?", "HELP VER? ID? SN? STATUS? HELP?"},
             CASE{"PRINT TEST\r\n", "ECHO PRINT TEST\r\n"},
             CASE{"VER", "ECHO VER"},
             CASE{"", "ECHO "},
         })
        EXPECT_EQ(Ask(printer, c.szCommand), c.szAnswer) << c.szCommand;
}

// Two sends before one read leave only the second answer, and the read consumes it, so the next
// read is empty.
TEST(TclResponder, AnswerIsHandedOutOnceAndTheLastCommandCounts)
{
    sim::CTclResponder printer(Strings());
    EXPECT_TRUE(printer.OnReceive().empty());
    ASSERT_TRUE(printer.OnSend(Packet("SN?")));
    ASSERT_TRUE(printer.OnSend(Packet("STATUS?")));
    EXPECT_EQ(CTclOverUsb().DecodeTclPacket(printer.OnReceive()), "STATUS READY");
    EXPECT_TRUE(printer.OnReceive().empty());
}

TEST(TclResponder, LongEchoIsCutToFitTheHostsRoom)
{
    sim::CTclResponder printer(Strings());
    // ECHO plus 2000 characters is more than a reply carries; the answer is the first 945
    // characters of the full echo.
    const std::string strCommand(2000, 'x');
    const std::string strAnswer = Ask(printer, strCommand);
    EXPECT_EQ(strAnswer.size(), 945u);
    EXPECT_EQ(strAnswer, ("ECHO " + strCommand).substr(0, 945));
}

TEST(TclResponder, RefusesMalformedPacketsAndKeepsThePendingAnswer)
{
    const BYTES good = Packet("HELLO PRINTER, 16+ chars");
    struct CASE {
        const char* szWhat;
        BYTES packet;
    };
    std::vector<CASE> vecCases;
    {
        BYTES p = good;
        p[0] = 0x12;
        RestoreChecksum(p);
        vecCases.push_back({"kind", p});
    }
    {
        BYTES p = good;
        p[20] ^= 0x40;
        vecCases.push_back({"data changed under the checksum", p});
    }
    {
        BYTES p = good;
        p[14] ^= 0x01;
        vecCases.push_back({"checksum changed", p});
    }
    {
        BYTES p = good;
        p[10] = 40; // three blocks' worth, but two are there
        RestoreChecksum(p);
        vecCases.push_back({"count larger than the blocks", p});
    }
    {
        BYTES p = good;
        // Sixteen zero bytes appended: one whole extra block that the count does not cover.
        p.resize(p.size() + 16, 0);
        RestoreChecksum(p);
        vecCases.push_back({"a block too many", p});
    }
    // Fifteen bytes, one short of a full header.
    vecCases.push_back({"header only, cut", BYTES(good.begin(), good.begin() + 15)});
    vecCases.push_back({"empty", BYTES{}});

    // A fresh responder per case with SN? already pending shows that a refused packet neither
    // produces an answer nor clears the earlier one.
    for (const CASE& c : vecCases) {
        sim::CTclResponder printer(Strings());
        ASSERT_TRUE(printer.OnSend(Packet("SN?")));
        EXPECT_FALSE(printer.OnSend(c.packet)) << c.szWhat;
        EXPECT_EQ(CTclOverUsb().DecodeTclPacket(printer.OnReceive()), "SN TV3-000417") << c.szWhat;
    }
}

} // namespace
} // namespace velmora::test
