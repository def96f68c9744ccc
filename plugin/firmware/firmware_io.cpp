/*
 * File helpers for firmware images, plus two IByteSource readers, one over memory and one over a
 * file, which both refuse any read not wholly inside the data.
 */
#include "firmware_io.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

namespace velmora::firmware {

bool IsRegularFile(const std::string& strPath)
{
    std::error_code ec;
    // The error_code overload gives false instead of throwing when the path cannot be examined.
    return std::filesystem::is_regular_file(strPath, ec) && !ec;
}

bool ReadWholeFile(const std::string& strPath, std::vector<std::uint8_t>& vecData)
{
    // Cleared first, so every failure leaves vecData empty.
    vecData.clear();
    CFileSource file(strPath);
    if (!file.IsOpen() || file.Size() > kMaxImageSize)
        return false;
    // A failed allocation is a file that cannot be had, not the end of the
    // program.
    try {
        vecData.resize(static_cast<std::size_t>(file.Size()));
    } catch (const std::bad_alloc&) {
        vecData = {};
        return false;
    } catch (const std::length_error&) {
        vecData = {};
        return false;
    }
    if (!file.Read(0, vecData)) {
        vecData.clear();
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& strPath, std::initializer_list<std::span<const std::uint8_t>> parts)
{
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    // Parts are written back to back in list order; an empty part writes nothing.
    for (auto part : parts)
        file.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
    file.close();
    // Checked after close, so a failure of any write or of the close itself is reported.
    return !file.fail();
}

bool CMemorySource::Read(std::uint64_t qwOffset, std::span<std::uint8_t> out)
{
    // Ordered so the subtraction never wraps: with 10 bytes, offset 8 and 3 bytes wanted, 3 > 2
    // fails.
    if (qwOffset > m_data.size() || out.size() > m_data.size() - qwOffset)
        return false;
    if (!out.empty())
        std::memcpy(out.data(), m_data.data() + qwOffset, out.size());
    return true;
}

CFileSource::CFileSource(const std::string& strPath)
{
    if (!IsRegularFile(strPath))
        return;
    m_file.open(strPath, std::ios::binary);
    if (!m_file)
        return;
    m_file.seekg(0, std::ios::end);
    const auto pos = m_file.tellg();
    if (pos < 0)
        return;
    m_qwSize = static_cast<std::uint64_t>(pos);
    // Set last, so a file that could not be opened or sized stays closed and every Read on it
    // fails.
    m_bOpen = true;
}

bool CFileSource::Read(std::uint64_t qwOffset, std::span<std::uint8_t> out)
{
    if (!m_bOpen || qwOffset > m_qwSize || out.size() > m_qwSize - qwOffset)
        return false;
    // Clears the eof or fail state an earlier read left, which would otherwise stop the seek and
    // read.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(qwOffset));
    m_file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return m_file.gcount() == static_cast<std::streamsize>(out.size());
}

} // namespace velmora::firmware
