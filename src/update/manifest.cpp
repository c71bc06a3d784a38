/*
 * Turns the update server's JSON into checked values, or into an error text that says what is
 * wrong with it. read_manifest checks the object and gives the version, notes and date but not the
 * download address, which platform_entry takes from the same JSON in a call of its own. Both judge
 * an entry by entry_fields and look at the top level first, so an entry there wins over
 * `platforms`. Nothing is kept between calls.
 */
#include "update/manifest.h"

#include <chrono>

namespace tolvix::update {

namespace {

using Json = nlohmann::json;

// Reads exactly `n` ASCII digits from `at`; gives none when the text ends too early or holds
// another character there.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool entry_fields(const Json& j) {
    return j.is_object() && j.contains("url") && j["url"].is_string() && j.contains("signature") &&
           j["signature"].is_string();
}

}  // namespace

std::optional<std::int64_t> rfc3339_seconds(std::string_view s) {
    auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    // The seconds need 19 characters, and `||` stops when they are missing, so the indexing up to
    // s[16] stays inside the text.
    if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        // A fraction needs at least one digit and is dropped, not rounded: 10:00:00.9 counts as
        // 10:00:00.
        size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
    }
    int offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // A `+` zone runs ahead of UTC, so the offset is subtracted below:
        // 1970-01-01T01:00:00+01:00 gives 0 + 3600 - 3600 = 0.
        offset = (s[i] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(*mo), std::chrono::day(*d)};
    // date.ok() refuses days such as 30 February. Second 60, a leap second, passes and gives the
    // same number as second 0 of the next minute.
    if (!date.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    auto days = std::chrono::sys_days(date).time_since_epoch().count();
    return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *se - offset;
}

Result<Manifest> read_manifest(const Json& j) {
    auto bad = [](std::string why) { return fail("the update manifest is not valid: " + why); };
    if (!j.is_object()) return bad("not a JSON object");
    if (!j.contains("version") || !j["version"].is_string()) return bad("missing field `version`");
    Manifest m;
    m.version = j["version"].get<std::string>();
    auto parsed = parse_version(m.version);
    if (!parsed) return bad("`version` is not a semantic version: " + m.version);
    m.parsed = *parsed;
    if (j.contains("notes") && !j["notes"].is_null()) {
        if (!j["notes"].is_string()) return bad("`notes` is not a string");
        m.notes = j["notes"].get<std::string>();
    }
    if (j.contains("pub_date") && !j["pub_date"].is_null()) {
        if (!j["pub_date"].is_string()) return bad("`pub_date` is not a string");
        m.pubDate = rfc3339_seconds(j["pub_date"].get<std::string>());
        if (!m.pubDate) return bad("`pub_date` is not an RFC 3339 date: " + j["pub_date"].get<std::string>());
    }
    if (entry_fields(j)) return m;
    if (!j.contains("platforms") || !j["platforms"].is_object()) return bad("missing field `platforms`");
    // Entries of other platforms must be well formed too, so one broken entry refuses the
    // manifest. An empty `platforms` passes here and fails in platform_entry.
    for (const auto& [key, entry] : j["platforms"].items())
        if (!entry_fields(entry)) return bad("the platform `" + key + "` has no `url` and `signature`");
    return m;
}

Result<DownloadEntry> platform_entry(const Json& j) {
    if (entry_fields(j)) return DownloadEntry{j["url"].get<std::string>(), j["signature"].get<std::string>()};
    if (j.contains("platforms") && j["platforms"].is_object()) {
        const auto& platforms = j["platforms"];
        auto it = platforms.find(std::string(kPlatform));
        if (it != platforms.end() && entry_fields(*it))
            return DownloadEntry{(*it)["url"].get<std::string>(), (*it)["signature"].get<std::string>()};
    }
    return fail("None of the fallback platforms `[\"" + std::string(kPlatform) +
                "\"]` were found in the response `platforms` object");
}

}  // namespace tolvix::update
