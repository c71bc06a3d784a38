// The links of a message: where they are, their host, and the link shortening's plan and replacement. The
// check list reads links the same way, so a link it reports is one the shortening can replace.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tolvix::sending {

// Build setting: the host of the service's own short links (no scheme, no path).
std::string_view short_link_host();

// One link: [begin, end) in the text, trailing punctuation left out.
struct LinkSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view text;  // points into the text
};

// The links of a text, left to right, leftmost first and never overlapping: addresses with an http or https
// scheme, addresses that begin with "www", and the opt-out host's "/l/" links.
std::vector<LinkSpan> find_link_spans(std::string_view text);
std::vector<std::string> find_links(std::string_view text);

// The host in lower case: after the first "://", cut at "#", "/" or "?", with every leading "www." removed.
std::string link_host(std::string_view link);

// The distinct links to send to the shortener, and the links left as they are because they hold a merge
// field (one per occurrence), both in text order. Links already on the short-link host are neither.
struct ShortenPlan {
    std::vector<std::string> toShorten;
    std::vector<std::string> withFields;
};
// Refused when nothing is left to shorten, with the reason the user can act on.
Result<ShortenPlan> plan_shortening(std::string_view text);

// The address the shortener is asked for: the link itself when it has an http or https scheme (in any case),
// else "https://" and the link.
std::string shortener_address(std::string_view link);

// The text with each link found in it that equals a pair's first text replaced by its second. Only whole
// links are replaced, so a link that begins like another one, or holds it, stays whole.
using LinkPairs = std::vector<std::pair<std::string, std::string>>;
std::string replace_links(std::string_view text, const LinkPairs& pairs);

}  // namespace tolvix::sending
