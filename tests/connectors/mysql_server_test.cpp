// The MySQL connector against real MariaDB servers: tables and views, a table and typed queries, the value
// texts of every column type, the row cap, the read-only transaction, TLS with and without a trusted
// certificate, and the connection failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "connectors/mysql.h"
#include "mariadb_server.h"
#include "temp_dir.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using test::MariadbServer;

// Drives mysql_tables and mysql_query_import against live servers that MariadbServer starts once
// and shares between tests. Before each test the fixture resets the fake environment and points
// the connector at the fixture's certificate authority, and afterwards it removes that setting.
// The tests take plain() or tls(), change a field or two of the copy, and compare the returned
// rows or the French error text. The last test leaves the fixture aside and talks to a scripted
// server, started as a child process that reports back through its standard output.
class MysqlServer : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so a server that did not
    // start gives one clear failure here instead of a connection error in each test.
    void SetUp() override {
        fakes::TestEnv::get().reset();
        ASSERT_NE(server().plainPort, 0) << "the MariaDB fixture did not start";
        testing::set_mysql_ca_file(server().caFile);
    }
    // The authority file is process-wide state. Left in place, it would reach tests outside this
    // fixture.
    void TearDown() override { testing::set_mysql_ca_file(std::nullopt); }
    static const MariadbServer& server() { return MariadbServer::get(); }
    // Gives a text in both cases, so an import that wrongly succeeds fails the comparison with
    // "(no error)" instead of reading an error that is not there.
    static std::string error_of(const Result<import::StagedRows>& r) { return r ? "(no error)" : r.error(); }
};

TEST_F(MysqlServer, ListsTablesAndViewsInNameOrder) {
    auto tables = mysql_tables(server().plain());
    ASSERT_TRUE(tables) << tables.error();
    // Name and kind are compared as one ordered list, so a missing entry, an extra one or a change
    // of order all fail. A view is reported as "vue".
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& t : *tables) got.emplace_back(t.name, t.kind);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"clients", "table"},
                                                                      {"clients_actifs", "vue"},
                                                                      {"counted", "table"},
                                                                      {"kinds", "table"},
                                                                      {"odd`name", "table"},
                                                                      {"prospects", "table"},
                                                                      {"visits", "table"}}));
    // A base without tables is reported as an error, not as an empty list.
    auto none = mysql_tables(server().plain("empty_base"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Aucune table ni vue dans cette base.");
}

TEST_F(MysqlServer, ATableAndAQueryBecomeStagedRows) {
    // The spaces around the name are dropped before it reaches the statement and the label.
    auto table = mysql_query_import(server().plain(), " clients_actifs ", std::nullopt);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "MySQL (clients_actifs)");
    EXPECT_EQ(table->headers, (std::vector<std::string>{"nom", "portable"}));
    EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"Éloïse Martin", "06 12 34 56 78"}, {"Chloé", ""}}));

    // A backtick inside a name has to be doubled in the quoted identifier, otherwise it would end
    // the quoting early and the statement would not parse.
    auto odd = mysql_query_import(server().plain(), "odd`name", std::nullopt);
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(odd->rows, std::vector<std::vector<std::string>>{{"7"}});

    // The query wins over the table; the headers are cleaned and made unique.
    auto query = mysql_query_import(server().plain(), "clients",
                                    "select nom AS Nom, ville AS nom, '' AS ``, portable AS `e.mail [pro]` from clients "
                                    "where id = 1;;");
    ASSERT_TRUE(query) << query.error();
    EXPECT_EQ(query->label, "MySQL (requête)");
    // "nom" equals "Nom" when case is ignored and takes the suffix _2, the empty alias is named
    // after its position, and "e.mail [pro]" loses its dot and brackets. The two trailing
    // semicolons of the query are dropped before it is sent.
    EXPECT_EQ(query->headers, (std::vector<std::string>{"Nom", "nom_2", "Colonne 3", "email pro"}));
    EXPECT_EQ(query->rows, (std::vector<std::vector<std::string>>{{"Éloïse Martin", "Lyon", "", "06 12 34 56 78"}}));

    auto nothing = mysql_query_import(server().plain(), std::nullopt, "SELECT * FROM clients WHERE id > 99");
    EXPECT_EQ(error_of(nothing), "Aucune ligne à importer.");
    // The server's own sentence follows the French prefix, so the user sees which table is
    // missing.
    auto failed = mysql_query_import(server().plain(), "absente", std::nullopt);
    EXPECT_TRUE(error_of(failed).starts_with("La requête a échoué : Table 'tolvix.absente' doesn't exist")) << error_of(failed);
}

TEST_F(MysqlServer, EveryColumnTypeHasItsText) {
    auto kinds = mysql_query_import(server().plain(), "kinds", std::nullopt);
    ASSERT_TRUE(kinds) << kinds.error();
    // Fatal, because both rows are indexed below.
    ASSERT_EQ(kinds->rows.size(), 2u);
    EXPECT_EQ(kinds->headers.size(), 18u);
    // The extremes of signed and unsigned 64-bit integers must survive without passing through a
    // double, the decimal keeps its trailing zeros, and text keeps its outer spaces and line
    // break. The invalid byte in the fifteenth column becomes U+FFFD.
    EXPECT_EQ(kinds->rows[0],
              (std::vector<std::string>{"1", "-5", "-9223372036854775808", "18446744073709551615", "12.500", "0.1",
                                        "1e20", "2024-03-07", "2024-03-07", "2024-03-07 09:05:03", "-838:59:59", "2024",
                                        "ab", "  deux\nlignes  ", "a\uFFFDb", "b", "A", R"({"a": [1, 2]})"}));
    // Columns without a value become empty texts, so the row keeps its 18 cells and stays aligned
    // with the headers. The time column is a duration and may pass 24 hours.
    EXPECT_EQ(kinds->rows[1], (std::vector<std::string>{"2", "", "", "", "", "", "", "", "", "", "26:03:04", "", "",
                                                        "", "", "", "", ""}));
}

TEST_F(MysqlServer, TheRowCapAcceptsItsCountAndRefusesOneMore) {
    // A cap of 1000 lets the test stand exactly on the limit and then go past it without a huge
    // table.
    const MysqlLimits limits{.maxRows = 1000};
    auto exact = mysql_query_import(server().plain(), std::nullopt, "SELECT n FROM counted ORDER BY n LIMIT 1000", limits);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->rows.size(), 1000u);
    // The whole table holds more rows than the cap. The import is refused outright instead of
    // returning a shortened list that would look complete.
    auto over = mysql_query_import(server().plain(), "counted", std::nullopt, limits);
    // The message groups thousands with a narrow no-break space (U+202F), while the log line
    // checked below writes the plain number.
    EXPECT_EQ(error_of(over), "Plus de 1\u202f000 lignes : affinez la requête.");
    EXPECT_NE(fakes::TestEnv::get().log_text().find("MySQL : 1000 ligne(s) lue(s)"), std::string::npos);
}

TEST_F(MysqlServer, AQueryThatPassesTheGatesStillCannotWrite) {
    // The text starts with SELECT, so the statement gates let it through; the write is hidden in
    // the stored function. The refusal therefore has to come from the server, whose message names
    // the READ ONLY transaction.
    auto wrote = mysql_query_import(server().plain(), std::nullopt, "SELECT note_visit() AS n");
    EXPECT_TRUE(error_of(wrote).starts_with("La requête a échoué : ")) << error_of(wrote);
    EXPECT_NE(error_of(wrote).find("READ ONLY"), std::string::npos) << error_of(wrote);
    // The error alone would not prove that nothing was stored, so the table the function writes to
    // is counted afterwards.
    auto visits = mysql_query_import(server().plain(), std::nullopt, "SELECT COUNT(*) FROM visits");
    ASSERT_TRUE(visits) << visits.error();
    EXPECT_EQ(visits->rows, std::vector<std::vector<std::string>>{{"0"}});
}

TEST_F(MysqlServer, TlsIsVerifiedAgainstTheTrustedAuthorities) {
    // The session is asked about its own cipher. The server leaves Ssl_cipher empty on an
    // unencrypted connection, so a silent fallback to clear text would show here.
    auto trusted = mysql_query_import(server().tls(), std::nullopt, "SELECT VARIABLE_VALUE FROM "
                                      "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'");
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_FALSE(trusted->rows.at(0).at(0).empty()) << "the session is encrypted";

    // The tests' authority is in no system store: the same server is refused.
    testing::set_mysql_ca_file(std::nullopt);
    // Only the trusted authority has changed since the successful query, so the refusal can come
    // from nothing but the certificate check.
    auto untrusted = mysql_tables(server().tls());
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("Impossible de se connecter au serveur MySQL.\n\n")) << untrusted.error();
    // The message has three parts separated by blank lines: the general sentence, the cause, and a
    // hint to untick encryption that is added when TLS was asked for.
    EXPECT_TRUE(untrusted.error().ends_with(
        "\n\nLe serveur n'accepte peut-être pas les connexions chiffrées : décochez «\u00A0Connexion chiffrée\u00A0»."))
        << untrusted.error();
}

TEST_F(MysqlServer, TlsAskedOfAServerWithoutItEndsWithTheHint) {
    Connection c = server().plain();
    c.tls = true;
    auto refused = mysql_tables(c);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with("décochez «\u00A0Connexion chiffrée\u00A0».")) << refused.error();
    // The same connection without TLS succeeds, which shows that the refusal above came from the
    // encryption request and not from the address or the account.
    c.tls = false;
    EXPECT_TRUE(mysql_tables(c));
}

TEST_F(MysqlServer, ConnectionFailures) {
    Connection blank = server().plain();
    // A user made of spaces counts as missing, and the message asks for the fields instead of
    // reporting a failed login.
    blank.user = "  ";
    EXPECT_EQ(mysql_tables(blank).error(), "Indiquez le serveur, la base de données et l'utilisateur MySQL.");

    Connection wrong = server().plain();
    wrong.password = "faux";
    auto denied = mysql_tables(wrong);
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().starts_with("Impossible de se connecter au serveur MySQL.\n\nAccess denied for user"))
        << denied.error();
    // The cause is shown to the user, so it must not carry the password that was typed.
    EXPECT_EQ(denied.error().find("faux"), std::string::npos);
    EXPECT_EQ(denied.error().find("\n\nLe serveur"), std::string::npos) << "no TLS hint without TLS";

    // Nothing listens on the port the TLS server's port is not: the first free one above both.
    Connection closed = server().plain();
    // Set explicitly so that the last check of this test can look for this exact text in the
    // message.
    closed.host = "127.0.0.1";
    closed.port = 1;
    auto unreachable = mysql_tables(closed);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("Impossible de se connecter au serveur MySQL.\n\n")) << unreachable.error();
    // The failure is explained without naming the server's address.
    EXPECT_EQ(unreachable.error().find("127.0.0.1"), std::string::npos) << unreachable.error();
}

TEST_F(MysqlServer, NoClearPasswordWithoutVerifiedTls) {
    // The account that asks for a clear-text password depends on the PAM plugin, so the test is
    // skipped, not failed, on a server without it.
    if (!server().clearPasswordUser) GTEST_SKIP() << "the server has no PAM plugin";
    Connection c = server().plain();
    c.user = "clear";
    auto refused = mysql_tables(c);
    ASSERT_FALSE(refused);
    // The refusal names the client's own restriction on authentication methods, so it happens
    // before any password leaves.
    EXPECT_NE(refused.error().find("restricted_auth"), std::string::npos) << refused.error();
    // "Access denied" is what the server answers after judging a login. Its presence would mean
    // that the exchange had gone too far.
    EXPECT_EQ(refused.error().find("Access denied"), std::string::npos) << "the password was not sent: " << refused.error();
}

}  // namespace
}  // namespace tolvix::connectors

namespace tolvix::connectors {
namespace {

// A server that answers the statement by asking for a local file gets nothing of it.
TEST(MysqlHostileServer, NeverReadsALocalFile) {
    test::TempDir dir;
    const auto secret = dir.path() / "secret.txt";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the server is started with that path.
    std::ofstream(secret) << "contenu privé 7f3a";
    const std::string command = "python3 " TOLVIX_CONNECTOR_TESTS "/hostile_mysql.py '" + secret.string() + "'";
    FILE* server = ::popen(command.c_str(), "r");
    ASSERT_NE(server, nullptr);
    char line[4096] = {};
    // Blocks until the script prints its first line, which carries the port. Connecting earlier
    // could find nobody listening.
    ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
    // The number starts after a five-character prefix. atoi gives 0 when no digits are there, and
    // the next assertion stops on that.
    const int port = std::atoi(line + 5);
    ASSERT_GT(port, 0) << line;

    auto staged = mysql_query_import({"127.0.0.1", static_cast<std::uint16_t>(port), "b", "u", "p", false}, std::nullopt,
                                     "SELECT 1");
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().starts_with("La requête a échoué : ")) << staged.error();
    // What follows the port line is the script's account of what it received. Reading up to the
    // end of the output collects it whole before the process is closed.
    std::string received;
    while (std::fgets(line, sizeof line, server)) received += line;
    ::pclose(server);
    // A lone line break means that the script had no bytes to report.
    EXPECT_EQ(received, "\n") << "the client sent bytes of the file: " << received;
}

}  // namespace
}  // namespace tolvix::connectors
