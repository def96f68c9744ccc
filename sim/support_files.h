#pragma once
// The synthetic support files: a consistent set of firmware images in the
// real formats (DFU images of image records with a DFU suffix and its CRC,
// SHA images with a SHA-1 trailer), each carrying the mark that a virtual
// printer acts on (image_marks.h), so the boot, BSP and application steps
// and the full upgrades can be shown without a printer and without the
// vendor's images. A site replaces them by the vendor's own.
//
// Layout, relative to the program folder:
//   load_bsp.sha, LoadBSP.dfu           BSP flush (SPC form, DFU form)
//   SDFU2DFU.sha, SDFU2DFUMorrel.sha    BSP loader SPC -> DFU (Tavik, others)
//   DFU2SDFU.dfu                        BSP loader DFU -> SPC
//   Support Files/R4Bsp_20170224.dfu    BSP v11 of 2017-02-24
//   Support Files/TVKDFUBootUpgrade_20100415.sha   boot upgrade to 20100415
//   Support Files/ERASEUSERSET.dfu      the temporary application of the erase
//   Support Files/PartitionMapMorrelDef.pfi        the partition-map block
//   Samples/...                         applications of each family and format

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sim {

inline constexpr char kSupportFolderName[] = "Support Files";
inline constexpr char kSamplesFolderName[] = "Samples";

// What the support images carry.
inline constexpr int kSupportBspVersion = 11;
inline constexpr char kSupportBspDate[] = "2017-02-24";
inline constexpr char kSupportBootVersion[] = "20100415";
inline constexpr char kEraseUserSetAppName[] = "ERASEUSERSET";

// The sample applications: file (under Samples/) and the name it installs.
inline constexpr char kSampleTavikDfu[] = "TavikSampleApp.dfu";
inline constexpr char kSampleTavikDfuName[] = "Tavik Sample App 3.02";
inline constexpr char kSampleTavikSha[] = "TavikSampleApp.sha";
inline constexpr char kSampleTavikShaName[] = "Tavik Sample App 3.02 SHA";
inline constexpr char kSampleMorrelV1[] = "MorrelSampleAppV1.dfu";
inline constexpr char kSampleMorrelV1Name[] = "Morrel Sample App V1 1.00";
inline constexpr char kSampleMorrel[] = "MorrelSampleApp.dfu";
inline constexpr char kSampleMorrelName[] = "Morrel Sample App 2.10";
inline constexpr char kSampleMorrelSha[] = "MorrelSampleApp.sha";
inline constexpr char kSampleMorrelShaName[] = "Morrel Sample App 2.10 SHA";
inline constexpr char kSampleDravo[] = "DravoSampleApp.dfu";
inline constexpr char kSampleDravoName[] = "Dravo Sample App 1.05";

enum class ESupportFormat {
    Dfu,       // image records + DFU suffix
    Sha,       // image record + SHA-1 trailer
    MorrelSha, // a Morrel DFU image under the SHA extension (its trailer does not verify)
    Pfi,       // the partition-map block: one Morrel-format record, no suffix
};

struct SUPPORTFILE {
    std::string strPath;    // relative to the program folder, '/' separated
    ESupportFormat eFormat = ESupportFormat::Dfu;
    std::string strMark;    // the mark inside it (empty for the PFI block)
    std::string strWhat;    // one line for the listing
};

// The set, in the order written.
const std::vector<SUPPORTFILE>& SupportFileSet();

// The bytes of one file of the set.
std::vector<std::uint8_t> BuildSupportFile(const SUPPORTFILE& file);

// Writes every file of the set under folder, making the sub-folders; false
// with the reason at the first file that cannot be written.
bool WriteSupportFiles(const std::filesystem::path& folder, std::string& strError);

// Appends the SHA-1 trailer of a SHA file: the bit count of everything after
// the first 24 bytes, big-endian, and the digest of it as five words, each
// least significant byte first.
void AddShaTrailer(std::vector<std::uint8_t>& vec);

} // namespace velmora::sim
