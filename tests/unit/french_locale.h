// The process's whole C locale switched to the users' one, decimal comma included, for one scope: numbers
// written or read for files and peers must come out the same as in the C locale. The previous locale comes
// back at the end of the scope; the test's other threads (its fakes) see the same locale meanwhile.
#pragma once
#include <clocale>
#include <cstdio>
#include <string>

namespace tolvix::test {

class FrenchLocale {
public:
    FrenchLocale() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "fr_FR.UTF-8"); }
    ~FrenchLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    FrenchLocale(const FrenchLocale&) = delete;
    FrenchLocale& operator=(const FrenchLocale&) = delete;

    // Whether the C library's numbers now take the comma: false when the locale is missing from the machine
    // (scripts/install-deps.sh makes it).
    static bool comma() {
        char text[8];
        std::snprintf(text, sizeof text, "%.1f", 0.5);
        return std::string(text) == "0,5";
    }

private:
    std::string saved_;
};

}  // namespace tolvix::test
