#pragma once
// Helpers of the firmware suites: files in a private folder, random data,
// the peer tools (python3, dfu-suffix) and image records built by hand.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace velmora::test {

using BYTES = std::vector<std::uint8_t>;

BYTES RandomBytes(std::size_t nSize, std::uint32_t dwSeed);
void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data);
BYTES ReadBytes(const std::filesystem::path& path);
BYTES Concat(std::initializer_list<std::span<const std::uint8_t>> parts);
BYTES HexBytes(std::string_view strHex);

// The peers, found at configure time; a test that needs one fails when it
// is missing (tools/install-deps.sh installs them).
std::string Python3();
std::string DfuSuffixTool();
// Runs a python3 script with arguments; fails the test when python3 cannot run.
PROCESSRESULT RunPython(const std::string& strScript, const std::vector<std::string>& vecArgs = {});

// A 32-byte record header with the given fields (checksums left 0).
BYTES RecordHeader(std::uint16_t wType, std::uint32_t dwPayloadLength, std::uint32_t dwVersion1 = 0,
                   std::uint32_t dwVersion2 = 0, std::uint8_t byFormat = 0xA9);

} // namespace velmora::test
