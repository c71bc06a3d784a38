// How many SMS a text takes and in which encoding, the characters GSM 03.38 cannot carry, and the GSM form of a
// text. Pure functions: no state, no failures; malformed UTF-8 bytes count as U+FFFD, which has no GSM form.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/sending.h"

namespace tolvix::smstext {

enum class Mode { automatic, gsm, unicode };

// "gsm" and "unicode" exactly; any other text (normally "auto") is automatic.
Mode mode_of(std::string_view encoding);

// The analysis is the record the page receives (records/sending.h).
using SmsAnalysis = tolvix::SmsAnalysis;

// Counts the text as it will be sent: in its NFC form, since every sent text is normalised so.
SmsAnalysis analyze(std::string_view text, Mode mode);

// Basic and extension characters unchanged, substituted ones replaced, every other one dropped (NFC first).
std::string to_gsm(std::string_view text);

// The one-character substitute in the GSM basic set, or none.
std::optional<std::string_view> gsm_substitute(char32_t c);

// 1 for the basic set and substituted characters, 2 for the extension set, 0 for the rest.
int gsm_length(char32_t c);

// The text in Unicode normalisation form C (composed, accents kept); malformed bytes become U+FFFD.
std::string to_nfc(std::string_view text);

}  // namespace tolvix::smstext
