#include "sha1.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::firmware {

namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a
// small header.
const EVP_MD* Sha1Algorithm()
{
    static EVP_MD* const pMd = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return pMd;
}

// The digest cannot go on without its context; like an allocation that
// fails, this ends the process rather than return a wrong digest.
[[noreturn]] void Unavailable(const char* pszWhat)
{
    std::fprintf(stderr, "SHA-1: %s failed in libcrypto\n", pszWhat);
    std::abort();
}

} // namespace

struct CSha1::CONTEXT {
    struct FREE {
        void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    };
    std::unique_ptr<EVP_MD_CTX, FREE> pCtx{EVP_MD_CTX_new()};
};

CSha1::CSha1() : m_pContext(std::make_unique<CONTEXT>())
{
    const EVP_MD* pMd = Sha1Algorithm();
    if (!m_pContext->pCtx || pMd == nullptr || EVP_DigestInit_ex(m_pContext->pCtx.get(), pMd, nullptr) != 1)
        Unavailable("starting a digest");
}

CSha1::~CSha1() = default;

void CSha1::Update(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    if (EVP_DigestUpdate(m_pContext->pCtx.get(), data.data(), data.size()) != 1)
        Unavailable("adding data");
}

SHA1DIGEST CSha1::Final()
{
    SHA1DIGEST digest{};
    unsigned int nLength = 0;
    if (EVP_DigestFinal_ex(m_pContext->pCtx.get(), digest.data(), &nLength) != 1 || nLength != digest.size())
        Unavailable("finishing the digest");
    return digest;
}

SHA1DIGEST Sha1(std::span<const std::uint8_t> data)
{
    CSha1 sha;
    sha.Update(data);
    return sha.Final();
}

} // namespace velmora::firmware
