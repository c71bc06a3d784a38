// The escapes of a vCard value, read the same way by every property the card reader keeps.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::import {

// A backslash keeps the next character ("\n" and "\N" give a space); the result is trimmed.
std::string vcard_unescape(std::string_view value);

}  // namespace tolvix::import
