// How many SMS a text takes and in which encoding, the characters GSM 03.38 cannot carry, and the GSM form of a
// text. Pure functions: no state, no failures; malformed UTF-8 bytes count as U+FFFD, which has no GSM form.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvix::smstext {

enum class Mode { automatic, gsm, unicode };

// "gsm" and "unicode" exactly; any other text (normally "auto") is automatic.
Mode mode_of(std::string_view encoding);

struct SmsAnalysis {
    std::string encoding;  // "gsm" or "unicode": the counting applied
    std::uint32_t chars = 0;  // septets or UTF-16 units
    std::uint32_t parts = 0;
    std::uint32_t perSms = 0;
    std::uint32_t perPart = 0;
    std::vector<std::pair<std::string, std::string>> substitutions;  // (character, substitute), first appearance
    std::vector<std::string> nonGsm;  // characters without a GSM form, first appearance
    bool recommendAuto = false;
    std::uint32_t remaining = 0;
    std::uint32_t lastPart = 0;
    std::optional<std::uint32_t> gsmParts;  // auto mode counted in Unicode only
    bool operator==(const SmsAnalysis&) const = default;
};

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
