// The public link-shortening services whose links the service refuses in a message, by host, lower case,
// compared exactly. Keep this list here and nowhere else.
#pragma once
#include <array>
#include <string_view>

namespace tolvix::checklist {

inline constexpr std::array<std::string_view, 25> kShortenerHosts = {
    "t.co",      "j.mp",      "v.gd",       "s.id",        "t.ly",                                   //
    "is.gd",     "ow.ly",     "rb.gy",      "qr.ae",                                                 //
    "bit.ly",    "goo.gl",    "bit.do",     "adf.ly",      "bl.ink",                                 //
    "cutt.ly",   "buff.ly",   "lnkd.in",    "tiny.cc",     "shor.by", "trib.al",                     //
    "shorte.st", "bitly.com", "rebrand.ly", "tinyurl.com", "shorturl.at",
};

}  // namespace tolvix::checklist
