// MD5 on Windows through BCrypt, behind the EVP_Digest call the flasher uses
// (see cmake/WindowsCompat/openssl/evp.h).
#include <openssl/evp.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

struct evp_md_st {
    const wchar_t* algorithm;
    unsigned int size;
};

const EVP_MD* EVP_md5(void) {
    static const EVP_MD md5{BCRYPT_MD5_ALGORITHM, 16};
    return &md5;
}

int EVP_Digest(const void* data, std::size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE*) {
    if (!type || !md) return 0;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, type->algorithm, nullptr, 0))) return 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    // BCryptHashData takes a ULONG length: feed large inputs in pieces.
    while (ok && count > 0) {
        ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
        ok = BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, piece, 0));
        bytes += piece;
        count -= piece;
    }
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, md, type->size, 0));
    if (hash) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (ok && size) *size = type->size;
    return ok ? 1 : 0;
}
