/*
 * Builds a glob for an extension by spelling each ASCII letter as a two-case bracket and passing
 * digits and other bytes through, so "7z" gives "*.7[zZ]".
 */
#include "shell/dialogs.h"

namespace tolvix::shell {

std::string any_case_glob(const std::string& extension) {
    std::string out = "*.";
    for (char c : extension) {
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            char l = lower ? c : static_cast<char>(c - 'A' + 'a');
            out += '[';
            out += l;
            out += static_cast<char>(l - 'a' + 'A');
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Inside brackets a glob character loses its special meaning.
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tolvix::shell
