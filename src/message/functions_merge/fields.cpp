// Finds {{...}} fields in a message, resolves their names and splices the values in. find_fields
// gives byte ranges and trimmed names, replace_fields asks a callback for each value, and
// resolve_field looks in the merge values, then the send-date names, applying a url or base64
// modifier last. unmatched_fields folds names the same way to list those nothing supplies.
// Compiled patterns are shared between threads, while match results live in a per-thread buffer
// that the next match overwrites. Separately, weekday_time_text labels instants outside sending
// hours. The width must be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "message/functions_merge/fields.h"

#include <date/tz.h>
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "store/columns.h"
#include "store/functions_stored/functions.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::functions {
namespace {

using Code = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;
using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// UCP so that \s is Unicode white space (U+00A0 included); MATCH_INVALID_UTF so that a malformed byte in a
// message never fails the search, it only never matches.
Code compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    // The patterns are constants of this file, so a failure here is a programming error and not
    // something a message can cause.
    if (!c) throw std::logic_error("merge field pattern does not compile");
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // a speed-up only; matching works without it
    return Code(c, pcre2_code_free);
}

// Compiled once, on the first call; the initialisation of a local static is thread-safe. The lazy
// group leaves trailing white space to the \s* after it, so the name comes out trimmed. It may be
// empty: "{{ }}" matches too.
const pcre2_code* field_pattern() {
    static const Code code = compile(R"(\{\{\s*([^{}]*?)\s*\}\})");
    return code.get();
}

// The modifier's word and colon. The inner name, "(.+?)\s*$" after it, is taken by hand: that lazy tail
// backtracks quadratically over a long run of spaces inside the name, and its match limit would drop the modifier.
const pcre2_code* modifier_pattern() {
    // The match ends where the inner name starts: in "URL : Nom" it covers everything before the
    // "N".
    static const Code code = compile(R"((?i)^\s*(url|base64)\s*:\s*)");
    return code.get();
}

// Match data sized for the larger pattern, one per thread, so that a match allocates nothing.
pcre2_match_data* match_data() {
    // Four pairs hold the whole match and up to three groups; both patterns have one group. A
    // pattern with more groups needs a larger number here.
    thread_local const MatchData data(pcre2_match_data_create(4, nullptr), pcre2_match_data_free);
    return data.get();
}

// The six French names and the six English ones follow the same order, which is also the order of
// the values from send_date_values. "Heure d'envoi" at 2 and "Send time" at 8 thus share value 2.
// Reordering one list means reordering all three.
constexpr std::array<std::string_view, 12> kSendDateNames = {
    "Date d'envoi", "Date d'envoi en lettres", "Heure d'envoi", "Jour d'envoi", "Mois d'envoi", "Année d'envoi",
    "Send date",    "Send date in words",      "Send time",     "Send day",     "Send month",   "Send year"};

// Always French, under the English names too.
constexpr std::array<std::string_view, 12> kMonths = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                      "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// 7 gives "07". Only the last two digits are kept, so it suits days, months, hours and minutes but
// not a year.
std::string two_digits(unsigned v) {
    return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

// Ranges include the braces, ascend and never overlap, as replace_fields needs. The names are
// views into text, which must outlive the result.
std::vector<FieldMatch> find_fields(std::string_view text) {
    std::vector<FieldMatch> out;
    const pcre2_code* code = field_pattern();
    pcre2_match_data* data = match_data();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // A field holds no brace, so each candidate ends at the first brace after its "{{". Locating it by hand keeps
    // the search linear: the pattern alone backtracks quadratically over a long unclosed "{{   ...", and its match
    // limit would then hide every later field. The pattern, anchored on the candidate, still decides and trims.
    for (std::size_t open = text.find("{{"); open != std::string_view::npos; open = text.find("{{", open)) {
        const std::size_t brace = text.find_first_of("{}", open + 2);
        // With no brace left, nothing further on can close a field, so the search ends.
        if (brace == std::string_view::npos) break;
        if (text[brace] == '{' || brace + 1 >= text.size() || text[brace + 1] != '}') {
            // After an opening brace the search steps back by one, because that brace may belong
            // to the real start: in "{{{Nom}}" the candidate at 0 fails on the brace at 2, and the
            // search resumes at 1 and finds the field there. After a lone closing brace it simply
            // goes on from that brace.
            open = text[brace] == '{' ? brace - 1 : brace;
            continue;
        }
        // The subject length stops just past the closing braces, so the match cannot run into
        // later text. A candidate the pattern rejects is skipped and the search goes on behind it.
        if (pcre2_match(code, subject, brace + 2, open, PCRE2_ANCHORED, data, nullptr) >= 0) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            out.push_back({ov[0], ov[1], text.substr(ov[2], ov[3] - ov[2])});
        }
        open = brace + 2;
    }
    return out;
}

// Without a modifier, or with nothing after it, the result is empty and callers take the whole
// field as a plain name. One modifier is removed at most: "url:base64:x" gives url with the inner
// name "base64:x". The inner name is a view into field.
std::optional<SplitField> split_field_modifier(std::string_view field) {
    // Spares ordinary names the pattern match.
    if (field.find(':') == std::string_view::npos) return std::nullopt;
    pcre2_match_data* data = match_data();
    if (pcre2_match(modifier_pattern(), reinterpret_cast<PCRE2_SPTR>(field.data()), field.size(), 0, 0, data,
                    nullptr) < 0)
        return std::nullopt;
    // Read at once, since the next match on this thread overwrites these offsets.
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const bool url = ov[3] - ov[2] == 3;  // "url" in any case; the other word is "base64"
    // At least one character, none of them a line feed (what "." leaves out), trailing white space excluded.
    const std::string_view inner = i18n::trim_white_space(field.substr(ov[1]));
    if (inner.empty() || inner.find('\n') != std::string_view::npos) return std::nullopt;
    return SplitField{url ? Modifier::url : Modifier::base64, inner};
}

// "url:Nom" and "Nom" share one key, so a modifier does not affect whether a field is known.
std::string field_key(std::string_view field) {
    auto split = split_field_modifier(field);
    return smstext::fold(split ? split->inner : field);
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9", and a space becomes "%20", not "+". The
// reserve covers the worst case of three characters for each byte.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string base64_encode(std::string_view text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes, started groups included: 4 bytes give (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((text.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Going through unsigned char keeps a byte above 127 from being sign-extended over its
    // neighbours in the group.
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k])); };
    for (; i + 3 <= text.size(); i += 3) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        // Cuts the 24 bits into four 6-bit indexes, highest first: "Man" gives "TWFu".
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
    }
    // One or two bytes remain. The absent ones count as zero bits and "=" fills the group: "Ma"
    // gives "TWE=" and "M" gives "TQ==".
    if (const std::size_t left = text.size() - i; left > 0) {
        const std::uint32_t v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string apply_modifier(Modifier modifier, std::string_view value) {
    return modifier == Modifier::url ? percent_encode(value) : base64_encode(value);
}

// Day 5 of month 3 at 9:07 gives a padded date starting "05/03/", "5 mars" with the year, "09:07",
// "5", "3" and the year. The day and month on their own are not padded.
SendDateValues send_date_values(const SendTime& at) {
    using namespace std::chrono;
    // The offset is added before the day is taken, so 23:30 with an offset of two hours falls at
    // 01:30 on the next day.
    const auto local = at.instant + at.offset;
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    // Seconds are dropped, not rounded: 09:07:59 shows as 09:07.
    const hh_mm_ss time{floor<minutes>(local - day)};
    const auto d = static_cast<unsigned>(ymd.day()), m = static_cast<unsigned>(ymd.month());
    const std::string year = std::to_string(static_cast<int>(ymd.year()));
    return {two_digits(d) + "/" + two_digits(m) + "/" + year,
            std::to_string(d) + " " + std::string(kMonths[m - 1]) + " " + year,
            two_digits(static_cast<unsigned>(time.hours().count())) + ":" +
                two_digits(static_cast<unsigned>(time.minutes().count())),
            std::to_string(d), std::to_string(m), year};
}

const std::array<std::string_view, 12>& send_date_names() { return kSendDateNames; }

const std::array<std::string, 12>& send_date_keys() {
    // Folded once, on the first call, with the same function as the field names they are compared
    // with.
    static const std::array<std::string, 12> keys = [] {
        std::array<std::string, 12> out;
        for (std::size_t i = 0; i < 12; ++i) out[i] = smstext::fold(kSendDateNames[i]);
        return out;
    }();
    return keys;
}

// The key must already be folded. The result, 0 to 5, is an index into SendDateValues, whichever
// language the name was in.
std::optional<std::size_t> send_date_index(std::string_view key) {
    const auto& keys = send_date_keys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i % 6;
    return std::nullopt;
}

std::optional<std::string> resolve_field(std::string_view field, const MergeMap& values, const SendTime* at) {
    const std::string whole = smstext::fold(field);
    // The whole text is tried first, so a value whose own name reads like "url: x" wins over the
    // modifier and is returned unencoded. An empty value is still a hit.
    if (auto hit = values.find(whole); hit != values.end()) return hit->second;
    const auto split = split_field_modifier(field);
    const std::string key = split ? smstext::fold(split->inner) : whole;
    std::optional<std::string> raw;
    // Without a modifier the key has already missed above, so the map is not searched again. Merge
    // values win over send-date names, and those resolve only when a send time is given.
    if (auto hit = split ? values.find(key) : values.end(); hit != values.end()) raw = hit->second;
    else if (auto index = at ? send_date_index(key) : std::nullopt) raw = send_date_values(*at)[*index];
    // An unknown name stays without a value, modifier or not; replace_fields then leaves the field
    // as written.
    if (!raw || !split) return raw;
    return apply_modifier(split->modifier, *raw);
}

// The fields must come from this same text, in ascending order. For "Hi {{Nom}}!" the field covers
// 3 to 10: "Hi " is copied, then the value, then "!". Inserted values are not searched again, so
// braces in them remain plain text.
std::string replace_fields(std::string_view text, const std::vector<FieldMatch>& fields, const FieldValue& value) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& field : fields) {
        out.append(text.substr(at, field.begin - at));
        if (auto v = value(field.text)) out += *v;
        else out.append(text.substr(field.begin, field.end - field.begin));
        at = field.end;
    }
    out.append(text.substr(at));
    return out;
}

std::string replace_fields(std::string_view text, const FieldValue& value) {
    return replace_fields(text, find_fields(text), value);
}

std::vector<std::string> unmatched_fields(std::string_view text, const std::vector<ColumnRec>& columns,
                                          const std::vector<MergeFunction>& functions) {
    // The phone number can be used as a field without being among the columns passed in.
    std::unordered_set<std::string> column_keys{"phone"};
    for (const auto& column : columns) column_keys.insert(column.mergeKey);
    std::unordered_set<std::string> function_keys;
    for (const auto& function : functions) function_keys.insert(smstext::fold(function.name));
    const auto is_date = [](const std::string& key) { return send_date_index(key).has_value(); };

    std::vector<std::string> out;
    std::unordered_set<std::string> used;
    for (const auto& field : find_fields(text)) {
        if (field.text.empty()) continue;
        std::string key = field_key(field.text);
        if (!column_keys.contains(key) && !is_date(key) && !function_keys.contains(key)) out.emplace_back(field.text);
        // Records each name, known or not, so the second pass can tell which functions the message
        // uses. The move has to follow the lookups of key.
        used.insert(std::move(key));
    }
    // Functions do not nest, so a result text's field that names a function is unmatched too.
    for (const auto& function : functions) {
        // The result texts of a function the message does not use are not checked.
        if (!used.contains(smstext::fold(function.name))) continue;
        // The space keeps the two texts from forming a field together: "{" followed directly by
        // "{x}}" would read as one.
        const std::string results = function.ifTrue + " " + function.ifFalse;
        for (const auto& field : find_fields(results)) {
            if (field.text.empty()) continue;
            const std::string key = field_key(field.text);
            if (!column_keys.contains(key) && !is_date(key)) out.emplace_back(field.text);
        }
    }
    // Sorting brings equal names together for unique. The comparison is on the text as written, so
    // "Nom" and "nom" are both listed.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Result<std::vector<std::string>> unmatched_fields(store::CampaignDoc& doc, std::string_view text) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    auto functions = load(doc);
    if (!functions) return Error(functions.error());
    return unmatched_fields(text, *columns, *functions);
}

std::optional<OutsideHours> weekday_time_text(const RecipientGroup& group, std::chrono::sys_seconds instant) {
    using namespace std::chrono;
    // A group without a zone is judged on UTC time.
    const auto local = group.zone ? group.zone->to_local(instant) : date::local_seconds(instant.time_since_epoch());
    const auto day = date::floor<date::days>(local);
    const bool sunday = date::weekday(day) == date::Sunday;
    const auto since_midnight = local - day;
    // The window includes 08:00:00 and excludes 21:00:00, so 20:59:59 still passes; on Sunday no
    // time does. An empty result means the instant is within hours.
    if (!sunday && since_midnight >= hours(8) && since_midnight < hours(21)) return std::nullopt;
    const auto minutes_of_day = duration_cast<minutes>(since_midnight).count();
    // 425 minutes after midnight gives 7 and 5, shown as "07:05".
    const std::string time = two_digits(static_cast<unsigned>(minutes_of_day / 60)) + ":" +
                             two_digits(static_cast<unsigned>(minutes_of_day % 60));
    std::string text = sunday ? i18n::say("dimanche {time}", {{"time", time}})
                              : time;
    return OutsideHours{group.key, group.count, std::move(text)};
}

}  // namespace tolvix::functions
