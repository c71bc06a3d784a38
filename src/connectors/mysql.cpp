/*
 * Connects to a MySQL server over TCP, lists its tables and views, and runs one read statement
 * whose rows become text cells for import. Writes are held back in layers: mysql_statement checks
 * the text, the connection accepts a single statement per query, and the import runs inside a
 * read-only transaction. The steps must stay in that order, with the connection options set before
 * connecting. Results are streamed, so a result has to be read or released before the connection
 * takes another command. Owning handles release the result first and the connection after it.
 */
#include "connectors/mysql.h"

#include <mysql.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "connectors/mysql_value.h"
#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"

namespace tolvix::connectors {

namespace {

constexpr unsigned kDefaultPort = 3306;
// Plugins that never put the password on the wire in clear; the others only over a verified TLS connection.
constexpr const char* kHashedPlugins = "mysql_native_password,client_ed25519,caching_sha2_password";
constexpr const char* kPluginsOverVerifiedTls =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,mysql_clear_password,dialog";

std::mutex gCaMutex;
// Certificate authority file set through the testing namespace, guarded by gCaMutex. When it is
// unset, connections use the system's authorities.
std::optional<std::string> gTestCa;

// Returns a copy, so the lock is not held while a connection is being set up with the path.
std::optional<std::string> test_ca() {
    std::lock_guard lock(gCaMutex);
    return gTestCa;
}

// Also releases a handle whose connection attempt failed, since mysql_init allocated it. Error
// text must be copied out before this runs.
struct CloseMysql {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlHandle = std::unique_ptr<MYSQL, CloseMysql>;

// Freeing a streamed result reads its remaining rows from the server, so it has to happen while
// the connection is still open.
struct FreeResult {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, FreeResult>;

std::string trim(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes ASCII letters only and keeps the byte length; other UTF-8 bytes stay as they are.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
    return out;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The byte length of the first word: up to the first Unicode white space.
std::size_t first_word_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence, and the mask below keeps its
        // payload bits. For the no-break space, bytes C2 A0, that is 0xC2 & 0x1F = 2, then (2 <<
        // 6) | 0x20 = 0xA0. The bound on k stops a sequence cut off at the end from reading past
        // the text.
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (i18n::is_white_space(cp)) return i;
        i += len;
    }
    return text.size();
}

// Lists capitals only, because the caller passes upper-cased text. Bytes from 0x80 up count as
// part of a word, so an accented letter beside a keyword makes it a longer name.
bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// A file written by the server is no read, whatever the transaction says: the word alone is refused, in a
// string or a comment as well, since the gate reads no SQL grammar.
bool names_a_file_write(std::string_view upper_query) {
    for (std::string_view word : {std::string_view("OUTFILE"), std::string_view("DUMPFILE")}) {
        // Each hit must stand as a whole word: "INTO OUTFILE 'x'" is refused, while "MYOUTFILE"
        // and "OUTFILE_NAME" pass. The search resumes one byte further, so a harmless hit does not
        // hide a real one later in the text.
        for (auto at = upper_query.find(word); at != std::string_view::npos; at = upper_query.find(word, at + 1)) {
            const bool starts = at == 0 || !is_word_char(upper_query[at - 1]);
            const bool ends = at + word.size() == upper_query.size() || !is_word_char(upper_query[at + word.size()]);
            if (starts && ends) return true;
        }
    }
    return false;
}

std::string connect_message(std::string detail, const Connection& c) {
    // The library names the host it could not reach; the message does not repeat the address.
    const std::string host = trim(c.host);
    if (!host.empty()) {
        // The quoted forms go first so that the quotes disappear with the name. Replacing the bare
        // host first would leave the ellipsis between quotes.
        for (std::string quoted : {"'" + host + "'", "\"" + host + "\""})
            for (auto at = detail.find(quoted); at != std::string::npos; at = detail.find(quoted, at))
                detail.replace(at, quoted.size(), "…");
        // A host of one or two characters is replaced only when quoted, since bare it could match
        // inside ordinary words of the message.
        if (host.size() >= 3)
            for (auto at = detail.find(host); at != std::string::npos; at = detail.find(host, at))
                detail.replace(at, host.size(), "…");
    }
    std::string hint;
    // The advice to turn encryption off is given only when it was on and the library's text
    // mentions SSL or TLS in any letter case.
    if (c.tls) {
        std::string lower = detail;
        std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
        if (lower.find("ssl") != std::string::npos || lower.find("tls") != std::string::npos)
            hint = "\n\n" + i18n::say("Le serveur n'accepte peut-être pas les connexions chiffrées : décochez « Connexion chiffrée ».");
    }
    return i18n::say("Impossible de se connecter au serveur MySQL.\n\n{detail}{hint}", {{"detail", detail}, {"hint", hint}});
}

// TLS, when asked, is required and the server's certificate and name checked against the system's authorities;
// local files are never sent to the server; the password goes out in clear only over such a connection.
void set_safety(MYSQL* m, bool tls) {
    unsigned int no = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no);
    // Without TLS the list is limited to the hashing plugins, so a server that asks for the
    // password in clear gets a failed connection instead.
    if (!tls) {
        mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kHashedPlugins);
        return;
    }
    my_bool yes = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
    // The test authority takes the place of the system's; it is not added to them.
    if (auto ca = test_ca()) {
        mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca->c_str());
    } else {
        // Takes the default locations known to OpenSSL and sets those that exist. The error_code
        // overloads turn a file system error into "not there" instead of an exception.
        std::error_code ec;
        if (const char* file = X509_get_default_cert_file(); std::filesystem::exists(file, ec))
            mysql_optionsv(m, MYSQL_OPT_SSL_CA, file);
        if (const char* dir = X509_get_default_cert_dir(); std::filesystem::is_directory(dir, ec))
            mysql_optionsv(m, MYSQL_OPT_SSL_CAPATH, dir);
    }
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kPluginsOverVerifiedTls);
}

// Builds a connected handle: allocate, set the options, then connect, as the options take effect
// only when the connection is made. On failure the message is built from mysql_error before the
// handle is closed.
Result<MysqlHandle> mysql_connect(const Connection& c, const MysqlLimits& limits) {
    // The password is left out of the trimming and passed as typed, because spaces may belong to
    // it.
    const std::string host = trim(c.host), user = trim(c.user), database = trim(c.database);
    if (host.empty() || user.empty() || database.empty())
        return fail(i18n::say("Indiquez le serveur, la base de données et l'utilisateur MySQL."));
    MysqlHandle m(mysql_init(nullptr));
    if (!m) return fail(connect_message("out of memory", c));
    unsigned int connect_timeout = limits.connectTimeoutSeconds, read_timeout = limits.readTimeoutSeconds;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    // "localhost" would otherwise mean the local socket.
    unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &tcp);
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    set_safety(m.get(), c.tls);
    // No CLIENT_MULTI_STATEMENTS: one statement per query, whatever the text holds.
    if (!mysql_real_connect(m.get(), host.c_str(), user.c_str(), c.password.c_str(), database.c_str(),
                            c.port.value_or(kDefaultPort), nullptr, 0))
        return fail(connect_message(mysql_error(m.get()), c));
    return m;
}

// Sends by length, so the text need not end in a zero byte. After a statement that returns rows,
// the caller must take the result before sending another. Callers read the error again through
// mysql_error, so nothing else may run on the connection in between.
Result<void> run(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail(std::string(mysql_error(m)));
    return {};
}

// SQL NULL becomes an empty string, and bytes that are not valid UTF-8 are replaced rather than
// passed on.
std::string field_text(const char* data, unsigned long length) {
    return data ? base::utf8_lossy(std::string_view(data, length)) : std::string();
}

// Reads at most max leading digits and moves the view past them: "2024-03" with max 4 gives 2024
// and leaves "-03". No digit gives 0. The largest max used here is 9, and 999999999 still fits in
// 32 bits.
unsigned digits(std::string_view& s, std::size_t max) {
    unsigned n = 0;
    std::size_t i = 0;
    while (i < s.size() && i < max && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
    s.remove_prefix(i);
    return n;
}

// A missing separator is no error. That lets one parser read both DATE and DATETIME.
void skip(std::string_view& s, char c) {
    if (!s.empty() && s.front() == c) s.remove_prefix(1);
}

// The text protocol's DATE, DATETIME and TIMESTAMP ("2024-03-07 09:05:03.250"), read into their fields.
MysqlValue date_value(std::string_view s) {
    MysqlDate d;
    d.year = static_cast<std::uint16_t>(digits(s, 4));
    skip(s, '-');
    d.month = static_cast<std::uint8_t>(digits(s, 2));
    skip(s, '-');
    d.day = static_cast<std::uint8_t>(digits(s, 2));
    skip(s, ' ');
    // A plain DATE has no text left at this point, so the hour, minute and second all read as 0.
    d.hour = static_cast<std::uint8_t>(digits(s, 2));
    skip(s, ':');
    d.minute = static_cast<std::uint8_t>(digits(s, 2));
    skip(s, ':');
    d.second = static_cast<std::uint8_t>(digits(s, 2));
    return d;
}

// TIME ("-838:59:59.5"): the hours may pass 24.
MysqlValue time_value(std::string_view s) {
    MysqlTime t;
    if (!s.empty() && s.front() == '-') {
        t.negative = true;
        s.remove_prefix(1);
    }
    // Hours beyond a day are split into days: "-838:59:59" gives 838 / 24 = 34 days and 838 % 24 =
    // 22 hours, with the sign kept apart in negative.
    const unsigned hours = digits(s, 9);
    t.days = hours / 24;
    t.hours = static_cast<std::uint8_t>(hours % 24);
    skip(s, ':');
    t.minutes = static_cast<std::uint8_t>(digits(s, 2));
    skip(s, ':');
    t.seconds = static_cast<std::uint8_t>(digits(s, 2));
    return t;
}

// The server sends values as text. Dates and times are parsed into fields first so that
// mysql_value_text can format them by kind, and the other types go to it as raw bytes. NULL gives
// an empty cell, the same as an empty string.
std::string cell_text(const MYSQL_FIELD& f, const char* data, unsigned long length) {
    if (!data) return {};
    const std::string_view bytes(data, length);
    switch (f.type) {
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIMESTAMP2:
            return mysql_value_text(date_value(bytes));
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            return mysql_value_text(time_value(bytes));
        default:
            return mysql_value_text(bytes);
    }
}

}  // namespace

// Drops the characters ! $ . [ ] and keeps the rest: "prix.[EUR]" becomes "prixEUR". The result
// may be empty, which mysql_headers deals with.
std::string mysql_column_name(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != '!' && c != '$' && c != '.' && c != '[' && c != ']') out += c;
    return out;
}

// Returns one header per raw name in the same order, so cells can be matched by position. Headers
// are unique without regard to ASCII case.
std::vector<std::string> mysql_headers(const std::vector<std::string>& raw_names) {
    std::vector<std::string> out;
    out.reserve(raw_names.size());
    auto taken = [&](const std::string& h) {
        return std::any_of(out.begin(), out.end(), [&](const std::string& o) { return equal_nocase(o, h); });
    };
    for (std::size_t i = 0; i < raw_names.size(); ++i) {
        std::string base = trim(mysql_column_name(tolvix::base::utf8_lossy(raw_names[i])));
        // A name left empty by the cleaning takes its position counted from 1, so the third column
        // becomes "Colonne 3".
        if (base.empty()) base = "Colonne " + std::to_string(i + 1);
        std::string header = base;
        // Each suffixed name is checked as well, not just the base: "id", "ID", "id" become "id",
        // "ID_2", "id_3", because "id_2" already matches "ID_2".
        for (int n = 2; taken(header); ++n) header = base + "_" + std::to_string(n);
        out.push_back(std::move(header));
    }
    return out;
}

// Turns the caller's choice into one SQL text and a label. A query that is not blank wins over a
// table, and having neither is an error.
Result<MysqlStatement> mysql_statement(std::optional<std::string_view> table, std::optional<std::string_view> query) {
    std::string q = trim(query.value_or(""));
    const std::string t = trim(table.value_or(""));
    if (!q.empty()) {
        while (!q.empty() && q.back() == ';') q.pop_back();
        q = trim(q);
        // Only the first word is looked at, and an opening parenthesis is let through for a
        // bracketed SELECT. This does not prove a read, since WITH can also introduce an UPDATE or
        // DELETE; the read-only transaction in mysql_query_import is there for such cases.
        const std::string word = upper(std::string_view(q).substr(0, first_word_length(q)));
        const bool reads = word == "SELECT" || word == "WITH" || word == "SHOW" || word == "DESC" ||
                           word == "DESCRIBE" || word.starts_with('(');
        if (!reads) return fail(i18n::say("Seule une requête de lecture est acceptée (SELECT…)."));
        // Trailing semicolons are already gone, so one found here is inside the text. It is
        // refused even within a string literal, as the query is not parsed.
        if (q.find(';') != std::string::npos) return fail(i18n::say("Une seule requête à la fois."));
        if (names_a_file_write(upper(q)))
            return fail(i18n::say("Une requête de lecture n'écrit pas de fichier (INTO OUTFILE, INTO DUMPFILE)."));
        return MysqlStatement{std::move(q), i18n::say("MySQL (requête)")};
    }
    if (!t.empty()) {
        // Doubling each backtick keeps the whole text a single identifier: a`b becomes `a``b`. A
        // dot is therefore part of the table name and does not select another database.
        std::string quoted = "`";
        for (char c : t) {
            quoted += c;
            if (c == '`') quoted += '`';
        }
        quoted += '`';
        return MysqlStatement{"SELECT * FROM " + quoted, "MySQL (" + t + ")"};
    }
    return fail(i18n::say("Choisissez une table, ou saisissez une requête."));
}

Result<std::vector<MysqlTable>> mysql_tables(const Connection& connection, const MysqlLimits& limits) {
    auto m = mysql_connect(connection, limits);
    if (!m) return fail(m.error());
    // Reads the connection's last error when called, so it must run before any other command on
    // that connection.
    auto failed = [&] { return fail(i18n::say("Lecture des tables impossible : {e}", {{"e", mysql_error(m->get())}})); };
    if (!run(m->get(), "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                       "ORDER BY TABLE_NAME"))
        return failed();
    // Declared after the connection handle, so it is destroyed before it on every return path.
    ResultHandle result(mysql_use_result(m->get()));
    if (!result) return failed();
    std::vector<MysqlTable> tables;
    const unsigned columns = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        if (columns < 2) continue;
        const unsigned long* len = mysql_fetch_lengths(result.get());
        // Looks for VIEW anywhere in the type, so "VIEW" and "SYSTEM VIEW" give "vue" and "BASE
        // TABLE" gives "table".
        std::string type = upper(field_text(row[1], len[1]));
        tables.push_back({field_text(row[0], len[0]), type.find("VIEW") != std::string::npos ? "vue" : "table"});
    }
    // mysql_fetch_row returns null both at the end and on an error; only the error number tells a
    // complete list from a broken one.
    if (mysql_errno(m->get()) != 0) return failed();
    if (tables.empty()) return fail(i18n::say("Aucune table ni vue dans cette base."));
    return tables;
}

// The statement is checked before connecting, so a refused query never reaches the server. Rows
// are streamed into memory up to limits.maxRows, and any failure discards those already read.
Result<import::StagedRows> mysql_query_import(const Connection& connection, std::optional<std::string_view> table,
                                              std::optional<std::string_view> query, const MysqlLimits& limits) {
    auto statement = mysql_statement(table, query);
    if (!statement) return fail(statement.error());
    auto m = mysql_connect(connection, limits);
    if (!m) return fail(m.error());
    MYSQL* db = m->get();
    // SET TRANSACTION without a scope applies to the next transaction only, so START TRANSACTION
    // must come straight after it. If either fails, the user's statement is not sent.
    if (!run(db, "SET TRANSACTION READ ONLY") || !run(db, "START TRANSACTION"))
        return fail(i18n::say("Ouverture d'une lecture seule impossible : {e}", {{"e", mysql_error(db)}}));
    if (!run(db, statement->sql)) return fail(i18n::say("La requête a échoué : {e}", {{"e", mysql_error(db)}}));
    ResultHandle result(mysql_use_result(db));
    // No result and no error number means that the statement ran but returns no rows by nature,
    // which differs from a failure.
    if (!result) {
        if (mysql_errno(db) != 0) return fail(i18n::say("La requête a échoué : {e}", {{"e", mysql_error(db)}}));
        return fail(i18n::say("Aucune ligne à importer."));
    }
    const unsigned columns = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    std::vector<std::string> names;
    for (unsigned i = 0; i < columns; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
    import::StagedRows staged{statement->label, mysql_headers(names), {}, std::nullopt};
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // Checked before the row is added, so exactly maxRows rows are accepted and one more is
        // refused. With a limit of 2, the third row fetched ends the import.
        if (staged.rows.size() == limits.maxRows) {
            // Freeing a streamed result reads it to its end; cancelling drops the connection at once instead.
            mariadb_cancel(db);
            return fail(i18n::say("Plus de {max} lignes : affinez la requête.",
                                  {{"max", i18n::format_count(static_cast<std::int64_t>(limits.maxRows))}}));
        }
        // The lengths belong to the current row and must be fetched again for each one. They also
        // let a value contain zero bytes.
        const unsigned long* len = mysql_fetch_lengths(result.get());
        std::vector<std::string> cells;
        cells.reserve(columns);
        for (unsigned i = 0; i < columns; ++i) cells.push_back(cell_text(fields[i], row[i], len[i]));
        staged.rows.push_back(std::move(cells));
    }
    // The loop also ends when the connection breaks midway, so without this check a partial read
    // would pass for a full import.
    if (mysql_errno(db) != 0) return fail(read_error(mysql_error(db)));
    // The streamed result is released before the next command uses the connection. The outcome of
    // ROLLBACK is ignored, because the rows are already copied and the connection closes on
    // return.
    result.reset();
    (void)run(db, "ROLLBACK");
    options::write_diagnostic_log("MySQL : " + std::to_string(staged.rows.size()) + " ligne(s) lue(s)");
    if (staged.rows.empty()) return fail(i18n::say("Aucune ligne à importer."));
    return staged;
}

// The port is saved as null when none was given, so the default stays a choice made at connection
// time. The password is stored untrimmed, just as mysql_connect sends it.
nlohmann::json mysql_saved_json(const Connection& c) {
    return {{"host", trim(c.host)},
            {"port", c.port ? nlohmann::json(*c.port) : nlohmann::json(nullptr)},
            {"database", trim(c.database)},
            {"user", trim(c.user)},
            {"password", c.password},
            {"tls", c.tls}};
}

namespace testing {
// Affects connections set up after the call. Passing no path goes back to the system's
// authorities.
void set_mysql_ca_file(std::optional<std::string> path) {
    std::lock_guard lock(gCaMutex);
    gTestCa = std::move(path);
}
}  // namespace testing

}  // namespace tolvix::connectors
