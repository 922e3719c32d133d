// A small program that calls into crypt32 (delay-loaded; crypt32 loads bcrypt
// in turn), built with and without the installer's DLL loading rules
// (platform/win/dllsearch.cpp) for planted.sh.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

int main()
{
    BYTE data[3] = { 1, 2, 3 };
    DWORD length = 0;
    if (!CryptBinaryToStringA(data, sizeof data, CRYPT_STRING_BASE64, nullptr, &length)) {
        std::printf("crypt32 failed\n");
        return 1;
    }
    std::printf("crypt32 used\n");
    return 0;
}
