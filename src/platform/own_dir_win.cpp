#include "platform/own_dir.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "platform/private_acl_win.hpp"
#include "platform/wide_win.hpp"

namespace kest {

namespace {

bool is_current_user(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return false;
  const bool same = !current_user_sid().empty() && current_user_sid() == text;
  ::LocalFree(text);
  return same;
}

// Accounts that may hold access to a private folder besides its owner: the
// system and the administrators, who can take any folder anyway (as root
// can elsewhere).
bool is_system_account(PSID sid) {
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

}  // namespace

bool is_own_private_dir(const std::filesystem::path& dir) {
  // The folder itself, not a link or junction to it.
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // Owned by us, and no entry of the access list lets another user in (a
  // missing list would let everyone in).
  bool own = is_current_user(owner) && dacl != nullptr;
  for (DWORD i = 0; own && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) {
      own = false;
      break;
    }
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      own = false;
      break;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    if (!is_current_user(sid) && !is_system_account(sid)) own = false;
  }
  ::LocalFree(descriptor);
  return own;
}

}  // namespace kest
