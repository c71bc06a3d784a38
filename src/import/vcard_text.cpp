#include "import/vcard_text.h"

#include "i18n/white_space.h"

namespace tolvix::import {

std::string vcard_unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == value.size()) break;
        // Bytes after a multi-byte character's lead byte follow on their own, so byte-wise is enough.
        out.push_back(value[i] == 'n' || value[i] == 'N' ? ' ' : value[i]);
    }
    return std::string(i18n::trim_white_space(out));
}

}  // namespace tolvix::import
