// Wraps PCRE2 for the legacy conversions: find runs one match from an offset, find_all repeats it
// from the end of the last match, and replace rebuilds the text around the matches found. Groups
// are views into the subject, which must outlive any Match taken from it. A pattern that does not
// compile throws at construction.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "legacy/pattern.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace tolvix::legacy {

Pattern::Pattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_MATCH_INVALID_UTF lets a subject with broken UTF-8 still be searched, no match
    // spanning the bad bytes.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) throw std::logic_error("legacy pattern does not compile: " + std::string(pattern));
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // a speed-up only
    code_ = code;
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<Match> Pattern::find(std::string_view subject, std::size_t from) const {
    auto* code = static_cast<pcre2_code*>(code_);
    // Sixteen pairs hold the whole match and up to 15 groups. The next find on this thread
    // overwrites them, so the offsets are copied into the Match before returning.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(16, nullptr), pcre2_match_data_free);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data.get(),
                         nullptr);
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    Match m;
    m.begin = ov[0];
    m.end = ov[1];
    for (std::uint32_t g = 1; g <= groups; ++g) {
        // rc is one more than the highest group set: with three groups and only the first taking
        // part, rc is 2 and groups 2 and 3 become none.
        if (static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET) m.groups.emplace_back();
        else m.groups.emplace_back(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    }
    return m;
}

std::vector<Match> Pattern::find_all(std::string_view subject) const {
    std::vector<Match> out;
    std::size_t from = 0;
    while (from <= subject.size()) {
        auto m = find(subject, from);
        if (!m) break;
        // An empty match moves on by one byte (none of the patterns here matches empty).
        from = m->end > m->begin ? m->end : m->end + 1;
        out.push_back(std::move(*m));
    }
    return out;
}

std::string Pattern::replace(std::string_view subject,
                             const std::function<std::optional<std::string>(const Match&)>& with) const {
    std::string out;
    std::size_t done = 0;
    for (const auto& m : find_all(subject)) {
        auto replacement = with(m);
        // done stays where it was, so the kept match goes out with the text copied next.
        if (!replacement) continue;
        out.append(subject.substr(done, m.begin - done));
        out.append(*replacement);
        done = m.end;
    }
    out.append(subject.substr(done));
    return out;
}

// Folds A to Z only: NOM equals nom, while É and é differ.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace tolvix::legacy
