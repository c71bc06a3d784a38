// The two folds that let labels, keys and searched texts agree, and the one stored form of line breaks.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::smstext {

// A key made only of a-z, 0-9 and "_", never with "_" at an end or twice in a row ("Prénom" -> "prenom").
std::string fold(std::string_view text);

// Every line break as one line feed.
std::string normalize_newlines(std::string_view text);

}  // namespace tolvix::smstext

namespace tolvix::results {

// Lower case without Latin accents, one code point at a time; nothing is removed or joined.
// Bytes that are not UTF-8 are copied unchanged.
std::string fold(std::string_view text);

}  // namespace tolvix::results
