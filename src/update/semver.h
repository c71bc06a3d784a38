// Semantic versions (2.0.0): reading the text and the order of precedence, build metadata ignored.
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::update {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // the dot-separated identifiers after "-"
    std::string build;             // after "+", kept but never compared
};

// None unless the whole text is a semantic version: no "v" prefix, no leading zeros, no empty identifier.
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers, then a pre-release below its release, identifiers compared numerically when both are
// numbers, numbers below words, a shorter list below a longer one that it begins.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace tolvix::update
