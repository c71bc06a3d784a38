/*
 * Holds the checks on sender names and the rule for the opt-out mention. Both sender checks trim
 * white space first and return a translated message on refusal, but only check_sender accepts a
 * blank name. append_stop gives a text its final form, and strip_stop_links looks for a link that
 * leads elsewhere than the opt-out host.
 */
#include "message/sending_message/sending.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "message/sending_message/links.h"
#include "message/smstext_length/smstext.h"

#ifndef TOLVIX_STOP_SHORT_NUMBER
#error "TOLVIX_STOP_SHORT_NUMBER comes from the build (STOP_SHORT_NUMBER)"
#endif
#ifndef TOLVIX_STOP_LINK_HOST
#error "TOLVIX_STOP_LINK_HOST comes from the build (STOP_LINK_HOST)"
#endif

namespace tolvix::sending {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string length_message(std::string_view s) {
    return i18n::say("L'expéditeur « {s} » doit compter de 3 à 11 caractères.", {{"s", s}});
}

}  // namespace

std::string_view stop_short_number() { return TOLVIX_STOP_SHORT_NUMBER; }
std::string_view stop_link_host() { return TOLVIX_STOP_LINK_HOST; }

Message default_message() { return Message{}; }

std::optional<std::string> check_sender(std::string_view sender) {
    const std::string_view s = i18n::trim_white_space(sender);
    if (s.empty()) return std::nullopt;
    // The number test comes first so that "+33 6" is refused as a number and not for its "+". A
    // lone "+" leaves nothing here and is refused by the character test instead.
    std::string_view rest = s.starts_with('+') ? s.substr(1) : s;
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return ascii_digit(c) || c == ' '; }))
        return i18n::say("L'expéditeur « {s} » est un numéro : un expéditeur doit contenir au moins une lettre.",
                         {{"s", s}});
    if (!std::all_of(s.begin(), s.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == ' '; }))
        return i18n::say("L'expéditeur « {s} » ne peut contenir que des lettres sans accent, des chiffres et "
                         "des espaces.",
                         {{"s", s}});
    // Only ASCII is left here, so bytes are characters.
    if (s.size() < 3 || s.size() > 11) return length_message(s);
    return std::nullopt;
}

Result<void> check_sender_name(std::string_view name) {
    const std::string_view s = i18n::trim_white_space(name);
    if (!std::all_of(s.begin(), s.end(), [](char c) { return ascii_letter(c) || ascii_digit(c); }))
        return fail(i18n::say("L'expéditeur « {s} » ne peut contenir que des lettres sans accent et des chiffres, "
                              "sans espace.",
                              {{"s", s}}));
    // A blank name passes the character test, as all_of is true on nothing, and is refused here
    // for its length.
    if (s.size() < 3 || s.size() > 11) return fail(length_message(s));
    if (std::none_of(s.begin(), s.end(), ascii_letter))
        return fail(i18n::say("L'expéditeur « {s} » doit contenir au moins une lettre : un numéro de téléphone "
                              "ne se déclare pas.",
                              {{"s", s}}));
    return {};
}

std::string append_stop(const Message& message, std::string_view text, std::string_view sample) {
    std::string out(text);
    // A blank sender counts as none, as in check_sender, so it brings no mention.
    if (message.strategy == "commercial" && message.sender && !i18n::trim_white_space(*message.sender).empty()) {
        // An empty sample number takes the link form.
        if (sample.size() >= 2 && sample.starts_with("33")) {
            out += "\nSTOP au ";
            out += stop_short_number();
        } else {
            out += "\nSTOP: ";
            out += stop_link_host();
        }
    }
    // Converts after the mention is added, so that the mention goes through the GSM tables too.
    if (message.encoding == "gsm") return smstext::to_gsm(out);
    return out;
}

std::optional<std::string> strip_stop_links(const std::vector<std::string>& links) {
    for (const auto& link : links)
        if (link_host(link) != stop_link_host()) return link;
    return std::nullopt;
}

}  // namespace tolvix::sending
