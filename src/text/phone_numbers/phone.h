// Phone numbers as people type them in France and its overseas territories, turned into one international form.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::phone {

struct PhoneInfo {
    std::string msisdn;   // E.164 digits without "+"; empty when the text is no readable number
    std::string country;  // ISO region code, empty when there is no single one
    bool valid = false;
    bool mobile = false;
    bool operator==(const PhoneInfo&) const = default;
};

// The ASCII digits with the trunk and international prefixes rewritten into a country code.
std::string to_international_digits(std::string_view text);
// Default region France.
PhoneInfo normalize(std::string_view text);
// What normalize gives, always read by the phone library: the reference its fast path is held to.
PhoneInfo normalize_by_library(std::string_view text);
// The msisdn that `normalize` gives, without its region and type.
std::string to_msisdn(std::string_view text);
// The digits a search field's text stands for, or none when it reads as a name or holds too few digits.
std::optional<std::string> search_key(std::string_view text);
// Whether the text is a number written in a national form (a trunk "0", no "+" or "00"), which reads differently
// in each country.
bool national_form(std::string_view text);
// search_key, then the number that a national form stands for in each of `regions` (ISO codes) where it is
// valid, each key once.
std::vector<std::string> search_keys(std::string_view text, std::span<const std::string> regions);
// The international form of a stored msisdn, with or without its "+" ("+33 6 12 34 56 78"), or the text itself
// when it does not parse: the one form in which every screen shows a number.
std::string display(std::string_view msisdn);
// What display gives, always formatted by the phone library: the reference its fast path is held to.
std::string display_by_library(std::string_view msisdn);

}  // namespace tolvix::phone
