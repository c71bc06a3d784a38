// UTF-8 validity, as the page and the files the program writes require it.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::base {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// A surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tolvix::base
