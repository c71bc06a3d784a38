// Windows-1252 as the WHATWG Encoding Standard defines it, for CSV files read by older programs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvix::export_ {

// The text's bytes in Windows-1252; each character the encoding cannot hold (and each byte that is not
// UTF-8) is written "?" and adds one to `replaced`.
std::string encode_windows1252(std::string_view text, std::uint64_t& replaced);
// The same, appended to `out`.
void append_windows1252(std::string& out, std::string_view text, std::uint64_t& replaced);

}  // namespace tolvix::export_
