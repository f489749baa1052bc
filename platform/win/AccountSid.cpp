#include "OrvanePlatform/AccountSid.h"

// After <windows.h>, which it needs.
#include <sddl.h>

namespace Orvane::Platform {
namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

} // namespace

DWORD ProcessUserSid(HANDLE process, std::vector<unsigned char>* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return GetLastError();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const BOOL haveUser = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    const DWORD error = haveUser ? ERROR_SUCCESS : GetLastError();
    CloseHandle(token);
    if (!haveUser)
        return error;
    const auto* start = static_cast<const unsigned char*>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    sid->assign(start, start + GetLengthSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    return ERROR_SUCCESS;
}

std::string DescribeAccount(PSID sid) {
    std::string id = "an unreadable SID";
    char* text = nullptr;
    if (ConvertSidToStringSidA(sid, &text)) {
        id = text;
        LocalFree(text);
    }
    // 257: the longest user and domain names and their NUL.
    wchar_t name[257];
    wchar_t domain[257];
    DWORD nameLength = 257, domainLength = 257;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return id;
    const std::string account = domain[0] ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
    return account + " (" + id + ")";
}

} // namespace Orvane::Platform
