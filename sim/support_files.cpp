/*
 * Builds each synthetic support file from a fixed table that pairs a listed file (path, format,
 * mark, description) with a recipe: record format and type, version words, suffix ids and payload
 * size. BuildSupportFile finds the entry by path and makes a payload of readable text, the mark
 * and a byte pattern seeded from the path. It wraps that payload in one image record with an
 * Adler-32 checksum, then ends it by format: a SHA-1 trailer for Sha files, a DFU suffix with its
 * CRC for Dfu and MorrelSha files, and nothing for the partition-map block. WriteSupportFiles
 * writes the whole set in table order.
 */
#include "support_files.h"

#include <fstream>

#include "image_marks.h"
#include "plugin/device/usb_descriptors.h"
#include "plugin/firmware/adler32.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/image_record.h"
#include "plugin/firmware/sha1.h"
#include "plugin/firmware/synthetic_image.h"

namespace velmora::sim {

namespace {

using BYTES = std::vector<std::uint8_t>;

// The vendor id that every DFU suffix carries; the product id and bcdDevice come from the recipe's
// SUFFIXIDS.
constexpr std::uint16_t kVendor = 0x2F1D;
// Record type of the partition-map block; only the pfi recipe uses it.
constexpr std::uint16_t kRecordPartitionMap = 0x00A1;
// Payload pads up to these sizes: 4096 bytes for support images and 24576 for samples. A preamble
// already that long gets no pattern, and the pfi recipe's size is never read.
constexpr std::size_t kSupportImageSize = 4096;
constexpr std::size_t kSampleImageSize = 24 * 1024;

// Who a file's suffix names: the family's DFU-mode product id.
struct SUFFIXIDS {
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
};
// Each recipe names one of these three, which becomes the product id and bcdDevice of its suffix.
constexpr SUFFIXIDS kTavikIds{0x0204, 2};
constexpr SUFFIXIDS kMorrelIds{0x0304, 3};
constexpr SUFFIXIDS kDravoIds{0x0704, 2};

// How a file is built beyond its format and mark.
struct RECIPE {
    // These defaults are the plain tavik recipe: Tavik format, payload record, both version words
    // 0, Tavik ids and 4096 bytes.
    std::uint8_t byFormat = firmware::kFormatTavik;
    std::uint16_t wType = firmware::kRecordImagePayload;
    std::uint32_t dwVersion1 = 0; // a Morrel record with both words 0 is a V1 image
    std::uint32_t dwVersion2 = 0;
    SUFFIXIDS ids = kTavikIds;
    std::size_t nSize = kSupportImageSize;
};

struct ENTRY {
    SUPPORTFILE file;
    RECIPE recipe;
};

// Low byte first: 0x1234 is appended as 0x34, 0x12.
void PutLe16(BYTES& vec, std::uint16_t w)
{
    vec.push_back(static_cast<std::uint8_t>(w & 0xFF));
    vec.push_back(static_cast<std::uint8_t>(w >> 8));
}

void Append(BYTES& vec, std::span<const std::uint8_t> bytes) { vec.insert(vec.end(), bytes.begin(), bytes.end()); }

// A readable preamble, the mark ended by NUL, then a pattern up to nSize.
BYTES Payload(std::string_view strMark, std::size_t nSize, std::uint8_t bySeed)
{
    const std::string strText = std::string(firmware::kSyntheticImageText) + "\n" + std::string(strMark) + '\0';
    BYTES vec(strText.begin(), strText.end());
    // n counts from the start of the whole payload, not from the start of the pattern. For
    // example, with seed 5 the byte at n = 100 is (13100 + 5) & 0xFF = 0x31.
    for (std::size_t n = vec.size(); n < nSize; ++n)
        vec.push_back(static_cast<std::uint8_t>((n * 131 + bySeed) & 0xFF));
    return vec;
}

// The header takes its format, type and versions from the recipe. Its length and Adler-32 cover
// the payload only, and the payload follows the header bytes directly.
BYTES Record(const RECIPE& recipe, std::span<const std::uint8_t> payload)
{
    firmware::IMAGERECORDHEADER header;
    header.byFormat = recipe.byFormat;
    header.wType = recipe.wType;
    header.dwPayloadLength = static_cast<std::uint32_t>(payload.size());
    header.dwPayloadChecksum = firmware::Adler32(payload);
    header.dwVersion1 = recipe.dwVersion1;
    header.dwVersion2 = recipe.dwVersion2;
    const auto bytes = firmware::BuildRecordHeader(header);
    BYTES vec(bytes.begin(), bytes.end());
    Append(vec, payload);
    return vec;
}

// The CRC is taken after the suffix head is appended, so it covers the record and the head. Its
// two halves go out low half first, which makes the 32-bit value little-endian: 0xAABBCCDD is
// appended as DD CC BB AA.
void AddSuffix(BYTES& vec, SUFFIXIDS ids)
{
    device::USB_DEVICE_DESCRIPTOR descriptor;
    descriptor.idVendor = kVendor;
    descriptor.idProduct = ids.idProduct;
    descriptor.bcdDevice = ids.bcdDevice;
    Append(vec, firmware::MakeSuffixHead(descriptor));
    const std::uint32_t dwCrc = firmware::DfuCrc32(0, vec);
    PutLe16(vec, static_cast<std::uint16_t>(dwCrc & 0xFFFF));
    PutLe16(vec, static_cast<std::uint16_t>(dwCrc >> 16));
}

// These join with '/'; the string becomes a filesystem path only in WriteSupportFiles.
std::string SupportPath(std::string_view strName) { return std::string(kSupportFolderName) + "/" + std::string(strName); }
std::string SamplePath(std::string_view strName) { return std::string(kSamplesFolderName) + "/" + std::string(strName); }

// The table is a function-local static built on the first call, with the recipes copied in. Its
// order is the order that SupportFileSet lists and WriteSupportFiles writes.
const std::vector<ENTRY>& Entries()
{
    using F = ESupportFormat;
    const RECIPE tavik{};
    // Morrel record format, but with the payload record type and Tavik suffix ids.
    const RECIPE morrelSwitch{firmware::kFormatMorrel, firmware::kRecordImagePayload, 0, 0, kTavikIds, kSupportImageSize};
    RECIPE eraseApp{firmware::kFormatMorrel, firmware::kRecordMorrel, 0x00010000, 0, kMorrelIds, kSupportImageSize};
    // Size 0 is never read: the pfi payload is the map text.
    const RECIPE pfi{firmware::kFormatMorrel, kRecordPartitionMap, 0, 0, kMorrelIds, 0};
    const RECIPE tavikApp{firmware::kFormatTavik, firmware::kRecordImagePayload, 0, 0, kTavikIds, kSampleImageSize};
    const RECIPE morrelV1{firmware::kFormatMorrel, firmware::kRecordMorrel, 0, 0, kMorrelIds, kSampleImageSize};
    // Nonzero version words, so unlike morrelV1 this is not a V1 image; morrel and the MorrelSha
    // sample share this recipe.
    const RECIPE morrel{firmware::kFormatMorrel, firmware::kRecordMorrel, 0x00020001, 0x00000010, kMorrelIds,
                        kSampleImageSize};
    const RECIPE dravo{firmware::kFormatMorrel, firmware::kRecordMorrel, 0x00010005, 0, kDravoIds, kSampleImageSize};
    static const std::vector<ENTRY> vec = {
        {{"load_bsp.sha", F::Sha, kMarkFlushBsp, "erases the BSP, sent over SPC (Flush BSP in the SPC loader)"}, tavik},
        {{"LoadBSP.dfu", F::Dfu, kMarkFlushBsp, "erases the BSP, sent over DFU (Flush BSP in the DFU loader)"}, tavik},
        {{"SDFU2DFU.sha", F::Sha, kMarkLoaderToDfu, "moves a Tavik printer's BSP loader from the SPC to the DFU form"},
         tavik},
        {{"SDFU2DFUMorrel.sha", F::Sha, kMarkLoaderToDfu,
          "moves the BSP loader of the other families from the SPC to the DFU form"},
         morrelSwitch},
        {{"DFU2SDFU.dfu", F::Dfu, kMarkLoaderToSpc, "moves the BSP loader from the DFU to the SPC form"}, tavik},
        {{SupportPath("R4Bsp_20170224.dfu"), F::Dfu, BspMark(kSupportBspVersion, kSupportBspDate),
          "BSP v11 of 2017-02-24, sent to the DFU boot loader"},
         tavik},
        {{SupportPath("TVKDFUBootUpgrade_20100415.sha"), F::Sha, BootMark(kSupportBootVersion),
          "boot-upgrade application; the boot-update trigger installs boot loader 20100415"},
         tavik},
        {{SupportPath("ERASEUSERSET.dfu"), F::Dfu, AppMark(kEraseUserSetAppName),
          "temporary application loaded before the user-settings erase"},
         eraseApp},
        {{SupportPath("PartitionMapMorrelDef.pfi"), F::Pfi, "", "partition-map block put in front of V1 Morrel images"},
         pfi},
        {{SamplePath(kSampleTavikDfu), F::Dfu, AppMark(kSampleTavikDfuName), "Tavik application, DFU file"}, tavikApp},
        {{SamplePath(kSampleTavikSha), F::Sha, AppMark(kSampleTavikShaName), "Tavik application, SHA file"}, tavikApp},
        {{SamplePath(kSampleMorrelV1), F::Dfu, AppMark(kSampleMorrelV1Name),
          "Morrel application, V1 image (gets the partition-map block)"},
         morrelV1},
        {{SamplePath(kSampleMorrel), F::Dfu, AppMark(kSampleMorrelName), "Morrel application"}, morrel},
        {{SamplePath(kSampleMorrelSha), F::MorrelSha, AppMark(kSampleMorrelShaName),
          "Morrel application under the SHA extension"},
         morrel},
        {{SamplePath(kSampleDravo), F::Dfu, AppMark(kSampleDravoName), "Dravo application"}, dravo},
    };
    return vec;
}

// Matches on the path alone. The caller's format and mark are used as given by BuildSupportFile,
// while the recipe always comes from the table.
const ENTRY* FindEntry(const SUPPORTFILE& file)
{
    for (const ENTRY& entry : Entries())
        if (entry.file.strPath == file.strPath)
            return &entry;
    return nullptr;
}

// Folds the path to 8 bits as by * 31 + c, wrapping at 256. For "ab": 97, then 97 * 31 + 98 =
// 3105, and 3105 mod 256 = 33.
std::uint8_t SeedOf(std::string_view strPath)
{
    std::uint8_t by = 0;
    for (char c : strPath)
        by = static_cast<std::uint8_t>(by * 31 + static_cast<std::uint8_t>(c));
    return by;
}

} // namespace

// The SHA-1 trailer: the bit count of everything after the first 24 bytes,
// big-endian, and the digest of it stored as five words, each least
// significant byte first.
void AddShaTrailer(std::vector<std::uint8_t>& vec)
{
    // The first 24 bytes are left out of both the count and the digest. Both are computed before
    // anything is appended, so the trailer covers none of itself.
    const std::span<const std::uint8_t> hashed = std::span<const std::uint8_t>(vec).subspan(24);
    const std::uint32_t dwBits = static_cast<std::uint32_t>(hashed.size() * 8);
    const firmware::SHA1DIGEST digest = firmware::Sha1(hashed);
    // Big-endian: 1000 hashed bytes give 8000 bits, which is 0x00001F40 and goes out as 00 00 1F
    // 40.
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        vec.push_back(static_cast<std::uint8_t>(dwBits >> nShift));
    // For word 0 this pushes digest bytes 3, 2, 1, 0, then bytes 7, 6, 5, 4 for word 1, and so on.
    for (std::size_t nWord = 0; nWord < 5; ++nWord)
        for (std::size_t n = 0; n < 4; ++n)
            vec.push_back(digest[nWord * 4 + 3 - n]);
}

const std::vector<SUPPORTFILE>& SupportFileSet()
{
    // Built once, from the file halves of the table only.
    static const std::vector<SUPPORTFILE> vec = [] {
        std::vector<SUPPORTFILE> vecFiles;
        for (const ENTRY& entry : Entries())
            vecFiles.push_back(entry.file);
        return vecFiles;
    }();
    return vec;
}

std::vector<std::uint8_t> BuildSupportFile(const SUPPORTFILE& file)
{
    // An unknown path gives an empty vector, which WriteSupportFiles reports as a failure.
    const ENTRY* pEntry = FindEntry(file);
    if (!pEntry)
        return {};
    const RECIPE& recipe = pEntry->recipe;
    const std::uint8_t bySeed = SeedOf(file.strPath);
    // The caller's format chooses the ending. Pfi and Sha return here, while Dfu and MorrelSha
    // fall through to the same record plus DFU suffix.
    switch (file.eFormat) {
    case ESupportFormat::Pfi: {
        // The Pfi payload is this text alone, with no NUL and no seeded pattern.
        const std::string strMap = std::string(firmware::kSyntheticPartitionMapText) +
                                   "\n"
                                   "boot     0x00000000 0x00020000\n"
                                   "bsp      0x00020000 0x00060000\n"
                                   "app      0x00080000 0x00700000\n"
                                   "settings 0x00780000 0x00080000\n";
        return Record(recipe, BYTES(strMap.begin(), strMap.end()));
    }
    case ESupportFormat::Sha: {
        // Sha files get the trailer and no DFU suffix.
        BYTES vec = Record(recipe, Payload(file.strMark, recipe.nSize, bySeed));
        AddShaTrailer(vec);
        return vec;
    }
    case ESupportFormat::Dfu:
    case ESupportFormat::MorrelSha: break;
    }
    BYTES vec = Record(recipe, Payload(file.strMark, recipe.nSize, bySeed));
    AddSuffix(vec, recipe.ids);
    return vec;
}

bool WriteSupportFiles(const std::filesystem::path& folder, std::string& strError)
{
    for (const SUPPORTFILE& file : SupportFileSet()) {
        // The '/'-separated relative path is joined to the folder, so the sub-folders come from
        // the file's own path.
        const std::filesystem::path path = folder / std::filesystem::path(file.strPath);
        std::error_code ec;
        // An error here is not checked; a folder that cannot be made makes the open fail, and the
        // check below reports that file.
        std::filesystem::create_directories(path.parent_path(), ec);
        const BYTES vec = BuildSupportFile(file);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(vec.data()), static_cast<std::streamsize>(vec.size()));
        // The stream is closed before the check, so a failed flush also clears out's state.
        out.close();
        // The loop stops at the first failure, and files written before it stay; trunc overwrites
        // files already present.
        if (vec.empty() || !out) {
            strError = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}

} // namespace velmora::sim
