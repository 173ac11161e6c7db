#pragma once
// Security descriptors that keep a file or folder to the current user, the
// Windows form of mode 0700. For *_win.cpp files only.

#include <windows.h>

#include <string>

namespace kest {

// The current user's SID in its text form ("S-1-5-..."); empty when the
// process token cannot be read.
const std::wstring& current_user_sid();

// Attributes that create an object whose protected access list grants the
// current user (and the system itself) full control, inherited by everything
// made inside it.
// Null (the defaults) when the descriptor cannot be built.
SECURITY_ATTRIBUTES* private_security_attributes();

}  // namespace kest
