// Finds the links of a message with one compiled pattern and builds the shortening steps on the
// spans it gives. plan_shortening and replace_links both read the text through find_link_spans, so
// they see the same links with the same trimming. A link's exact text ties the two steps together:
// the plan lists it and the replacement looks it up. The compiled pattern is shared by the
// threads, while each thread has its own match data.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "message/sending_message/links.h"

#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "i18n/i18n.h"
#include "message/sending_message/sending.h"

#ifndef TOLVIX_SHORT_LINK_HOST
#error "TOLVIX_SHORT_LINK_HOST comes from the build (SHORT_LINK_HOST)"
#endif

namespace tolvix::sending {
namespace {

using Code = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;
using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// Letters and digits stay bare because a backslash would give some of them a meaning ("\b", "\d");
// before ASCII punctuation it only makes the character literal, so "a.b" becomes "a\.b".
std::string regex_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

// UCP so that \s and \b follow Unicode (a link ends at a no-break space); MATCH_INVALID_UTF so that a malformed
// byte only never matches.
const pcre2_code* link_pattern() {
    static const Code code = [] {
        // The leading (?i) covers all three alternatives. The opt-out host needs no scheme or
        // "www" here, only "/l/" and two more characters.
        const std::string pattern = R"((?i)\bhttps?://[a-z0-9-]+\.[^\s]{2,}|\bwww[0-9]?\.[a-z0-9-]+\.[^\s]{2,}|\b)" +
                                    regex_escaped(stop_link_host()) + R"(/l/[^\s]{2,})";
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!c) throw std::logic_error("link pattern does not compile");
        // The result can be ignored: without JIT code, pcre2_match falls back to its interpreter.
        pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
        return Code(c, pcre2_code_free);
    }();
    return code.get();
}

bool trailing_punctuation(char c) { return c == ',' || c == '.' || c == '!' || c == ')' || c == ';' || c == '?'; }

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 character pass through
// untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

std::string_view short_link_host() { return TOLVIX_SHORT_LINK_HOST; }

std::vector<LinkSpan> find_link_spans(std::string_view text) {
    std::vector<LinkSpan> out;
    // One offset pair is enough, as only the whole match is read. Matching writes into this block,
    // hence one per thread.
    thread_local const MatchData data(pcre2_match_data_create(1, nullptr), pcre2_match_data_free);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    for (std::size_t at = 0; at <= text.size();) {
        // Passing the offset instead of a shortened text lets \b see the character before it. A
        // negative result is "no match" or an error, and both end the search.
        if (pcre2_match(link_pattern(), subject, text.size(), at, 0, data.get(), nullptr) < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        std::size_t end = ov[1];
        while (end > ov[0] && trailing_punctuation(text[end - 1])) --end;
        out.push_back({ov[0], end, text.substr(ov[0], end - ov[0])});
        at = ov[1];  // every match holds at least a dot and two more characters: no empty match
    }
    return out;
}

std::vector<std::string> find_links(std::string_view text) {
    std::vector<std::string> out;
    for (const LinkSpan& span : find_link_spans(text)) out.emplace_back(span.text);
    return out;
}

// Lower case before the "www." test, so that "HTTP://WWW.Host" reads like "http://www.host".
std::string link_host(std::string_view link) {
    if (auto scheme = link.find("://"); scheme != std::string_view::npos) link.remove_prefix(scheme + 3);
    link = link.substr(0, link.find_first_of("#/?"));
    std::string host(link);
    std::transform(host.begin(), host.end(), host.begin(), lower);
    while (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

Result<ShortenPlan> plan_shortening(std::string_view text) {
    ShortenPlan plan;
    for (const LinkSpan& span : find_link_spans(text)) {
        if (link_host(span.text) == short_link_host()) continue;
        // Compared as written: the same address in another case is a second entry, as
        // replace_links also needs the exact text.
        if (std::ranges::find(plan.toShorten, span.text) != plan.toShorten.end()) continue;
        // The merge-field pattern needs "{{" too, so this also takes every link that holds a whole field.
        if (span.text.find("{{") != std::string_view::npos)
            plan.withFields.emplace_back(span.text);
        else
            plan.toShorten.emplace_back(span.text);
    }
    if (!plan.toShorten.empty()) return plan;
    if (!plan.withFields.empty())
        return fail(i18n::say(
            "Les liens du message contiennent des champs de fusion : ils ne peuvent pas être raccourcis."));
    return fail(i18n::say("Le message ne contient aucun lien à raccourcir."));
}

// Pairs for replace_links must still hold the link as the text writes it, not this completed
// address.
std::string shortener_address(std::string_view link) {
    if (starts_with_no_case(link, "http://") || starts_with_no_case(link, "https://")) return std::string(link);
    return "https://" + std::string(link);
}

std::string replace_links(std::string_view text, const LinkPairs& pairs) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const LinkSpan& span : find_link_spans(text)) {
        auto pair = std::ranges::find(pairs, span.text, &LinkPairs::value_type::first);
        // The copy position stays put, so an unpaired link is copied with the next stretch of
        // text.
        if (pair == pairs.end()) continue;
        out.append(text.substr(copied, span.begin - copied));
        out += pair->second;
        copied = span.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace tolvix::sending
