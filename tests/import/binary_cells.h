// The cell table that the binary workbook tests (xls and xlsb) write with their own records: one row per cell
// kind, its label in column B and the cell under test in column C, each with the text the import must see.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::test {

// The UTF-16 that both binary formats store their texts in (the test texts are valid UTF-8).
inline std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int n;
        if (b < 0x80) { cp = b; n = 1; }
        else if (b < 0xE0) { cp = b & 0x1F; n = 2; }
        else if (b < 0xF0) { cp = b & 0x0F; n = 3; }
        else { cp = b & 0x07; n = 4; }
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}


enum class CellKind { rk, real, text, shared, boolean, error, formula_number, formula_text, formula_boolean,
                      formula_error, blank };

struct CellCase {
    const char* label;
    CellKind kind;
    double number = 0;        // real, formula_number; booleans: 0 or 1; errors: the code
    std::uint32_t rk = 0;     // rk
    const char* text = "";    // text, formula_text; shared: the shared string's index as text
    std::uint16_t style = 0;  // 0 General, 1 built-in date, 2 custom date-time, 3 "0.00", 4 quoted date letters
    const char* expected = "";
};

inline std::uint32_t rk_int(std::int32_t v) { return static_cast<std::uint32_t>(v) << 2 | 2; }

// The shared strings the table uses: "cas" heads column B, "Zoé" is a cell.
inline const std::vector<std::string> kSharedStrings = {"cas", "Zoé"};

inline const std::vector<CellCase>& cell_cases() {
    static const std::vector<CellCase> cases = {
        {"rk entier", CellKind::rk, 0, rk_int(42), "", 0, "42"},
        {"rk négatif", CellKind::rk, 0, rk_int(-7), "", 0, "-7"},
        {"rk centièmes", CellKind::rk, 0, rk_int(1234) | 1, "", 0, "12.34"},
        {"rk réel", CellKind::rk, 0, 0x3FE00000, "", 0, "0.5"},
        {"mobile sans zéro", CellKind::real, 612345678, 0, "", 0, "612345678"},
        {"somme flottante", CellKind::real, 0.30000000000000004, 0, "", 0, "0.30000000000000004"},
        {"seize chiffres", CellKind::real, 1234567890123456, 0, "", 0, "1234567890123456"},
        {"1e16", CellKind::real, 1e16, 0, "", 0, "10000000000000000"},
        {"deux décimales", CellKind::real, 12.5, 0, "", 3, "12.5"},
        {"texte entre guillemets", CellKind::real, 45000, 0, "", 4, "45000"},
        {"texte", CellKind::text, 0, 0, "Éloïse \xF0\x9D\x84\x9E", 0, "Éloïse \xF0\x9D\x84\x9E"},
        {"chaîne partagée", CellKind::shared, 1, 0, "", 0, "Zoé"},
        {"vrai", CellKind::boolean, 1, 0, "", 0, "VRAI"},
        {"faux", CellKind::boolean, 0, 0, "", 0, "FAUX"},
        {"erreur", CellKind::error, 0x07, 0, "", 0, ""},
        {"formule nombre", CellKind::formula_number, 5, 0, "", 0, "5"},
        {"formule texte", CellKind::formula_text, 0, 0, "abcd", 0, "abcd"},
        {"formule booléen", CellKind::formula_boolean, 1, 0, "", 0, "VRAI"},
        {"formule erreur", CellKind::formula_error, 0x07, 0, "", 0, ""},
        {"date", CellKind::real, 45000, 0, "", 1, "15/03/2023"},
        {"date et heure", CellKind::real, 45000.5, 0, "", 2, "15/03/2023 12:00"},
        {"23:59:59.9", CellKind::real, 45000 + 86399.9 / 86400, 0, "", 2, "15/03/2023 23:59"},
        {"série 59", CellKind::real, 59, 0, "", 1, "28/02/1900"},
        {"série 60", CellKind::real, 60, 0, "", 1, "28/02/1900"},
        {"date rk", CellKind::rk, 0, rk_int(45000), "", 1, "15/03/2023"},
        {"vide", CellKind::blank, 0, 0, "", 1, ""},
    };
    return cases;
}

// What the table reads as once its header row "cas", "valeur" is taken: the cases, an empty row, then "fin".
inline std::vector<std::vector<std::string>> expected_rows() {
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : cell_cases()) rows.push_back({c.label, c.expected});
    rows.push_back({"", ""});
    rows.push_back({"fin", ""});
    return rows;
}

// The "Cellules" sheet of fixtures/cells.fods (the workbook the xlsx and ods tests read) as rows of case, value
// and note, from B3 on under the headers "Cas", "Valeur", "Note". `formula_text` is the cached text of the
// text formula, which LibreOffice's xls leaves out.
inline std::vector<std::vector<std::string>> cellules_rows(bool from1904, const std::string& formula_text) {
    return {{"entier", "42", ""}, {"négatif", "-7", ""}, {"mobile", "612345678", ""}, {"demi", "0.5", ""},
            {"somme", "0.30000000000000004", ""}, {"seize chiffres", "1234567890123456", ""},
            {"pourcentage", "0.25", ""}, {"texte", "Dupont", "  Jean  Marie "}, {"vrai", "VRAI", ""},
            {"faux", "FAUX", ""}, {"erreur", "", ""}, {"formule", "84", formula_text},
            {"date", "15/03/2023", ""}, {"date et heure", "15/03/2023 12:00", ""},
            {"presque minuit", "15/03/2023 23:59", ""}, {"série 59", "28/02/1900", ""},
            {"série 60", "28/02/1900", ""}, {"heure", from1904 ? "01/01/1904 13:30" : "31/12/1899 13:30", ""},
            {"vide", "", ""}, {"fin", "deux\nlignes", ""}};
}

}  // namespace tolvix::test
