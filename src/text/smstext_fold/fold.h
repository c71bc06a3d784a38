// The fold that makes keys of labels, the accents it shares with the search fold, and the one stored form of
// line breaks.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::smstext {

// A key made only of a-z, 0-9 and "_", never with "_" at an end or twice in a row ("Prénom" -> "prenom").
std::string fold(std::string_view text);

// The Latin letters that both this fold and the search fold reduce to base letters ("é" -> "e", "Œ" -> "oe");
// the empty text for any other code point.
std::string_view accent_replacement(char32_t c);

// Every line break as one line feed.
std::string normalize_newlines(std::string_view text);

}  // namespace tolvix::smstext
