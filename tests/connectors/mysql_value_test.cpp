// The texts of MySQL values, the result headers and the gates a typed query passes before any server is asked.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "connectors/mysql.h"
#include "connectors/mysql_value.h"
#include "i18n/i18n.h"

namespace tolvix::connectors {
namespace {

using namespace std::string_literals;

// Checks the parts of the MySQL connector that work without a server. mysql_value_text turns one
// typed value into cell text, mysql_headers cleans and numbers column names, and mysql_statement
// turns a table name or a typed query into the SQL to send and a label, or into a refusal.
// mysql_saved_json gives the form in which a connection is kept. Most tests are tables of input
// and expected text, so a new rule is usually one more row.
TEST(MysqlValueText, EachKind) {
    // Each malformed UTF-8 piece gives one U+FFFD: a sequence cut short, such as E2 82 before x,
    // counts once, while the three bytes of an encoded surrogate count three times because none
    // can start or continue a valid character there. The literal "a\xFF" is split from "b" because
    // b would be read as a hex digit. The explicit length 15 keeps the zero byte inside the text,
    // where a plain literal would end.
    const std::pair<MysqlValue, std::string> cases[] = {
        {MysqlNull{}, ""},
        {std::string_view(""), ""},
        {std::string_view("a\xFF" "b"), "a\uFFFDb"},
        {std::string_view("\xE2\x82x"), "\uFFFDx"},
        {std::string_view("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"},
        {std::string_view("ok\xF0\x9F\x98"), "ok\uFFFD"},
        {std::string_view("\xC0\xAF"), "\uFFFD\uFFFD"},
        {std::string_view("  deux\nlignes\0 ", 15), "  deux\nlignes\0 "s},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {std::int64_t{0}, "0"},
        {std::uint64_t{0}, "0"},
        {0.1f, "0.1"},
        {3.0, "3"},
        {1e20, "100000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {1.5, "1.5"},
        {std::nan(""), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {MysqlDate{2024, 3, 7, 0, 0, 0, 500000}, "2024-03-07"},
        {MysqlDate{2024, 3, 7, 0, 0, 1, 0}, "2024-03-07 00:00:01"},
        {MysqlDate{2024, 3, 7, 9, 5, 3, 0}, "2024-03-07 09:05:03"},
        {MysqlDate{0, 0, 0, 10, 0, 0, 0}, ""},
        {MysqlDate{2024, 0, 0, 0, 0, 0, 0}, "2024-00-00"},
        {MysqlDate{0, 1, 1, 0, 0, 0, 0}, "0000-01-01"},
        {MysqlDate{5, 1, 1, 0, 0, 0, 0}, "0005-01-01"},
        {MysqlTime{false, 1, 2, 3, 4, 0}, "26:03:04"},
        {MysqlTime{false, 0, 0, 0, 0, 0}, "00:00:00"},
        {MysqlTime{true, 0, 0, 0, 0, 0}, "-00:00:00"},
        {MysqlTime{false, 0, 0, 0, 1, 999999}, "00:00:01"},
        {MysqlTime{true, 34, 22, 59, 59, 0}, "-838:59:59"},
    };
    // For times, days are folded into hours: 34 days and 22 hours give 34 × 24 + 22 = 838.
    // Fractions of a second are dropped, not rounded, and a date whose time is midnight is written
    // without it, even with microseconds set. A date with year, month and day all zero is empty
    // whatever its hour.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(mysql_value_text(cases[i].first), cases[i].second) << "case " << i;
}

TEST(MysqlValueText, ReadErrorFollowsTheLanguage) {
    EXPECT_EQ(read_error("Lost connection"), "Lecture interrompue : Lost connection");
    // The language is a global switch, so it is set back at the end; otherwise later tests would
    // read English messages.
    i18n::set_english(true);
    EXPECT_EQ(read_error("Lost connection"), "Reading interrupted: Lost connection");
    i18n::set_english(false);
}

TEST(MysqlHeaders, CleanedNumberedAndMadeUnique) {
    EXPECT_EQ(mysql_column_name("e.mail [pro]"), "email pro");
    // Comparison ignores case. "NOM" cannot take NOM_2 because nom_2 is already used, so it
    // becomes NOM_3. Names with nothing left after cleaning, like "" and "!$", take their
    // position: 3 and 6.
    EXPECT_EQ(mysql_headers({"Nom", "nom", "", "NOM", "e.mail [pro]", "!$", " x "}),
              (std::vector<std::string>{"Nom", "nom_2", "Colonne 3", "NOM_3", "email pro", "Colonne 6", "x"}));
    // A suffix can also collide with a real column: "A" clashes with "a", A_2 with "a_2", and A_3
    // is the first free name.
    EXPECT_EQ(mysql_headers({"a", "a_2", "A"}), (std::vector<std::string>{"a", "a_2", "A_3"}));
}

TEST(MysqlStatement, QueryGates) {
    struct Case {
        const char* query;
        const char* sql;  // null: refused with `message`
        const char* message;
    };
    // The gates look at the text and do not parse SQL, so a semicolon inside quotes is refused
    // like a real second statement. The first word must stand alone: "SELECT*" is refused, while a
    // no-break space after SELECT or an opening parenthesis before it is accepted. INTO and
    // DUMPFILE are matched across a line break, yet a column called outfile_name passes.
    const Case cases[] = {
        {"select name, phone from clients;;", "select name, phone from clients", nullptr},
        {"  WITH x AS (SELECT 1) SELECT * FROM x ; ", "WITH x AS (SELECT 1) SELECT * FROM x", nullptr},
        {"(SELECT phone FROM a) UNION (SELECT phone FROM b)", "(SELECT phone FROM a) UNION (SELECT phone FROM b)", nullptr},
        {"show tables", "show tables", nullptr},
        {"DESC clients", "DESC clients", nullptr},
        {"SELECT\u00a0* FROM t", "SELECT\u00a0* FROM t", nullptr},
        {"SELECT 1; DROP TABLE clients", nullptr, "Une seule requête à la fois."},
        {"SELECT ';' FROM t", nullptr, "Une seule requête à la fois."},
        {"DELETE FROM clients", nullptr, "Seule une requête de lecture est acceptée (SELECT…)."},
        {"SELECT* FROM t", nullptr, "Seule une requête de lecture est acceptée (SELECT…)."},
        {";;", nullptr, "Seule une requête de lecture est acceptée (SELECT…)."},
        {"SELECT * FROM clients INTO OUTFILE '/tmp/x'", nullptr,
         "Une requête de lecture n'écrit pas de fichier (INTO OUTFILE, INTO DUMPFILE)."},
        {"select 1 into\ndumpfile '/tmp/x'", nullptr,
         "Une requête de lecture n'écrit pas de fichier (INTO OUTFILE, INTO DUMPFILE)."},
        {"SELECT outfile_name FROM exports", "SELECT outfile_name FROM exports", nullptr},
    };
    for (const Case& c : cases) {
        // A table name is passed as well, to show that a typed query takes its place.
        auto statement = mysql_statement("ignored", std::string_view(c.query));
        if (c.sql) {
            ASSERT_TRUE(statement) << c.query << ": " << statement.error();
            EXPECT_EQ(statement->sql, c.sql);
            EXPECT_EQ(statement->label, "MySQL (requête)");
        } else {
            ASSERT_FALSE(statement) << c.query;
            EXPECT_EQ(statement.error(), c.message) << c.query;
        }
    }
}

TEST(MysqlStatement, TableNameIsQuotedAndTheLabelKeepsItAsTyped) {
    auto statement = mysql_statement(" odd`name ", std::nullopt);
    ASSERT_TRUE(statement);
    // The inner backtick is doubled in the SQL, while the label shows the name as the user wrote
    // it, without the outer spaces.
    EXPECT_EQ(statement->sql, "SELECT * FROM `odd``name`");
    EXPECT_EQ(statement->label, "MySQL (odd`name)");
    // Blank texts count as absent, so neither source is chosen and no SQL is built.
    auto none = mysql_statement("  ", "  ");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Choisissez une table, ou saisissez une requête.");
}

TEST(MysqlSaved, TextsTrimmedButThePasswordAndNoPortIsNull) {
    // Spaces can be part of a password, so trimming it would save one that no longer opens the
    // session. A missing port stays null and is not replaced by a default.
    Connection c{" db.example ", std::nullopt, " base ", " moi ", " mot de passe ", true};
    EXPECT_EQ(mysql_saved_json(c), (nlohmann::json{{"host", "db.example"}, {"port", nullptr}, {"database", "base"},
                                                   {"user", "moi"}, {"password", " mot de passe "}, {"tls", true}}));
}

}  // namespace
}  // namespace tolvix::connectors
