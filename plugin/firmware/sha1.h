#pragma once
// SHA-1 of FIPS 180-4, for the digest that protects SHA images, computed by
// libcrypto's EVP digest.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace velmora::firmware {

using SHA1DIGEST = std::array<std::uint8_t, 20>;

class CSha1 {
public:
    CSha1();
    ~CSha1();
    CSha1(const CSha1&) = delete;
    CSha1& operator=(const CSha1&) = delete;

    void Update(std::span<const std::uint8_t> data);
    // The digest in the standard byte order. The object is spent afterwards.
    SHA1DIGEST Final();

private:
    struct CONTEXT;
    std::unique_ptr<CONTEXT> m_pContext;
};

SHA1DIGEST Sha1(std::span<const std::uint8_t> data);

} // namespace velmora::firmware
