#include "platform/private_acl_win.hpp"

#include <sddl.h>

#include <vector>

namespace kest {

const std::wstring& current_user_sid() {
  static const std::wstring sid = [] {
    std::wstring text;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return text;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      wchar_t* sid_text = nullptr;
      if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
        text = sid_text;
        ::LocalFree(sid_text);
      }
    }
    ::CloseHandle(token);
    return text;
  }();
  return sid;
}

SECURITY_ATTRIBUTES* private_security_attributes() {
  // Built once and kept for the life of the process.
  static SECURITY_ATTRIBUTES* attributes = []() -> SECURITY_ATTRIBUTES* {
    const std::wstring& sid = current_user_sid();
    if (sid.empty()) return nullptr;
    // P: not inherited from the parent; OICI: passed on to files and folders
    // inside; FA: full access. SY, the system itself, keeps its usual access.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return nullptr;
    static SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return &sa;
  }();
  return attributes;
}

}  // namespace kest
