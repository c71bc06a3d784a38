/*
 * Covers reading a campaign's columns: their order, the check a label must pass, and the list of
 * values a column holds. Each test adds its own columns and rows through the fixture, then
 * compares the result of the store functions. Error texts are compared word for word, in French.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "store/columns.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

class Columns : public test::CampaignFixture {
protected:
    void SetUp() override {
        // The base set-up runs first, then the language is fixed, because the expected messages
        // are the French ones.
        CampaignFixture::SetUp();
        i18n::set_english(false);
    }
};

TEST_F(Columns, ListedByPositionThenId) {
    auto b = add_column("B", "b", 2);
    auto a = add_column("A", "a", 1);
    // B and C share position 2, so the lower id, B, comes first; A leads although it was created
    // second.
    auto c = add_column("C", "c", 2);
    sql("UPDATE columns SET width = 120 WHERE id = " + std::to_string(a));
    auto list = store::list_columns(doc);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], (ColumnRec{a, "A", "a", 1, 120}));
    EXPECT_EQ((*list)[1].id, b);
    EXPECT_EQ((*list)[2].id, c);
    EXPECT_EQ(store::find_column(doc, c)->label, "C");
    EXPECT_EQ(store::find_column(doc, 999).error(), "Colonne introuvable.");
}

TEST_F(Columns, LabelCheck) {
    auto prenom = add_column("Prénom", "prenom", 1);
    struct Case {
        const char* label;
        std::optional<std::int64_t> except;
        std::string outcome;  // the error, or "label|key"
    };
    // `except` names the column being renamed: "prenom" may keep its own key, whereas "PRENOM"
    // without it clashes with "Prénom". The reserved name is refused even with an exception.
    const Case cases[] = {
        {"   ", std::nullopt, "Le nom de la colonne est vide."},
        {"  Nom  ", std::nullopt, "Nom|nom"},
        {" PHONE ", std::nullopt,
         "«\u00A0PHONE\u00A0» est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
        {"Phone", prenom, "«\u00A0Phone\u00A0» est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
        {"PRENOM", std::nullopt,
         "«\u00A0PRENOM\u00A0» désigne le même champ de fusion que la colonne «\u00A0Prénom\u00A0» (majuscules, accents et ponctuation ne "
         "comptent pas)."},
        {"prenom", prenom, "prenom|prenom"},
    };
    for (const auto& c : cases) {
        auto checked = store::check_column_label(doc, c.label, c.except);
        std::string got = checked ? checked->first + "|" + checked->second : checked.error();
        EXPECT_EQ(got, c.outcome) << c.label;
    }
}

TEST_F(Columns, MostFrequentValuesFirst) {
    auto city = add_column("Ville", "ville", 1);
    // Paris occurs three times, Lyon twice and Brest once. The empty text and the row without a
    // cell are left out.
    for (const char* v : {"Lyon", "Paris", "Paris", "", "Brest", "Lyon", "Paris"}) add_row("0612345678", {{city, v}});
    add_row("0612345678");
    auto values = store::column_values(doc, city, 200);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (std::vector<std::string>{"Paris", "Lyon", "Brest"}));
    EXPECT_EQ(store::column_values(doc, 42, 200).error(), "Colonne introuvable.");
}

TEST_F(Columns, ValuesStopAtTheLimit) {
    auto code = add_column("Code", "code", 1);
    // Inserts 300 rows in one statement, each with a different value from v1 to v300, so all
    // counts tie and only the limit shortens the list to 200.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at, c" +
        std::to_string(code) + ") SELECT 'd' || i, '', '', '', 0, 'x', 'x', 'v' || i FROM n");
    auto values = store::column_values(doc, code, 200);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 200u);
    EXPECT_EQ(values->front(), "v1");
}

}  // namespace
}  // namespace tolvix
