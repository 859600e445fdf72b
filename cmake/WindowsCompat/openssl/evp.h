#pragma once
// Windows build only: the one OpenSSL digest call the flasher makes (EVP_Digest with
// MD5), answered by the system's BCrypt provider (src/flasher/evp_md5_win.cpp), so the
// Windows executables need no OpenSSL DLLs. Declarations only: no <windows.h> here.
#include <cstddef>

#define EVP_MAX_MD_SIZE 64

struct evp_md_st;
typedef struct evp_md_st EVP_MD;
struct engine_st;
typedef struct engine_st ENGINE;

const EVP_MD* EVP_md5(void);
int EVP_Digest(const void* data, std::size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl);
