#pragma once
// File access of the firmware operations. Only regular files are read: a
// directory, a pipe or a device given as a firmware file counts as a file
// that cannot be opened, so nothing blocks on it or reads without end.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace velmora::firmware {

// Images are read whole into memory and their lengths travel as 32-bit
// values; anything larger than this is no firmware image of these printers.
inline constexpr std::uint64_t kMaxImageSize = 256ull * 1024 * 1024;

bool IsRegularFile(const std::string& strPath);

// The whole file, when it is a regular file of at most kMaxImageSize bytes
// and the memory for it can be had (false otherwise, never an exception).
bool ReadWholeFile(const std::string& strPath, std::vector<std::uint8_t>& vecData);

// Creates or truncates strPath and writes the parts in order.
bool WriteWholeFile(const std::string& strPath, std::initializer_list<std::span<const std::uint8_t>> parts);

// Random access to the bytes of a file or of a buffer. Reads outside the
// data fail; nothing is read beyond Size().
class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // All of out from qwOffset, or false (out then holds nothing useful).
    virtual bool Read(std::uint64_t qwOffset, std::span<std::uint8_t> out) = 0;
};

class CMemorySource final : public IByteSource {
public:
    explicit CMemorySource(std::span<const std::uint8_t> data) : m_data(data) {}
    std::uint64_t Size() const override { return m_data.size(); }
    bool Read(std::uint64_t qwOffset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> m_data;
};

class CFileSource final : public IByteSource {
public:
    // IsOpen() tells whether the file could be opened (regular files only).
    explicit CFileSource(const std::string& strPath);
    bool IsOpen() const { return m_bOpen; }
    std::uint64_t Size() const override { return m_qwSize; }
    bool Read(std::uint64_t qwOffset, std::span<std::uint8_t> out) override;

private:
    std::ifstream m_file;
    std::uint64_t m_qwSize = 0;
    bool m_bOpen = false;
};

// Little-endian fields of the file formats.
inline std::uint16_t GetLe16(std::span<const std::uint8_t> data, std::size_t nOffset)
{
    return static_cast<std::uint16_t>(data[nOffset] | (data[nOffset + 1] << 8));
}
inline std::uint32_t GetLe32(std::span<const std::uint8_t> data, std::size_t nOffset)
{
    return std::uint32_t{data[nOffset]} | (std::uint32_t{data[nOffset + 1]} << 8) |
           (std::uint32_t{data[nOffset + 2]} << 16) | (std::uint32_t{data[nOffset + 3]} << 24);
}
inline void PutLe16(std::span<std::uint8_t> data, std::size_t nOffset, std::uint16_t w)
{
    data[nOffset] = static_cast<std::uint8_t>(w);
    data[nOffset + 1] = static_cast<std::uint8_t>(w >> 8);
}
inline void PutLe32(std::span<std::uint8_t> data, std::size_t nOffset, std::uint32_t dw)
{
    for (std::size_t n = 0; n < 4; ++n)
        data[nOffset + n] = static_cast<std::uint8_t>(dw >> (8 * n));
}

} // namespace velmora::firmware
