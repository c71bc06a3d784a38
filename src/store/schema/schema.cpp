/*
 * Holds the table layout of a campaign file as one SQL script, builds new files from it and tests
 * whether an opened file keeps to it. create writes the script together with two marks in the
 * file's header; check_format reads the marks back, and check_objects compares the file's
 * catalogue with a fixed list. That list and the script are kept by hand and must agree, or a file
 * just created would be refused. recipients_form cuts the recipients table out of the same script,
 * so temporary copies follow its columns, and add_sending_identity gives the sendings table three
 * columns when they are absent.
 */
#include "store/schema/schema.h"

#include <array>
#include <string>

#include "i18n/i18n.h"
#include "store/connection.h"

namespace tolvix::schema {

namespace {

// Rows about sendings refer to a recipient by token, without a foreign key, so deleting a
// recipient leaves its results, statuses and replies in place. They do reference the sending,
// whose deletion takes them along where foreign keys are enforced. The CHECK on message.id holds
// that table to a single row, inserted here.
constexpr std::string_view kScript = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE columns (
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL,
  merge_key TEXT NOT NULL UNIQUE,
  position INTEGER NOT NULL,
  width INTEGER
) STRICT;
CREATE TABLE recipients (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  phone TEXT NOT NULL,
  msisdn TEXT NOT NULL,
  country TEXT NOT NULL,
  number_ok INTEGER NOT NULL,
  mobile INTEGER NOT NULL DEFAULT 0,
  highlight INTEGER CHECK (highlight BETWEEN 1 AND 10),
  block_reason TEXT CHECK (block_reason IN ('blacklist', 'bouncelist')),
  block_seen_at TEXT,
  source TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sent_marked_at TEXT,
  sent_reset INTEGER
) STRICT;
CREATE INDEX recipients_msisdn ON recipients (msisdn);
CREATE INDEX recipients_country ON recipients (country);
CREATE INDEX recipients_highlight ON recipients (highlight);
CREATE TABLE highlight_labels (
  code INTEGER PRIMARY KEY CHECK (code BETWEEN 1 AND 10),
  label TEXT NOT NULL
) STRICT;
CREATE TABLE message (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  sender TEXT,
  text TEXT NOT NULL DEFAULT '',
  encoding TEXT NOT NULL DEFAULT 'auto' CHECK (encoding IN ('auto', 'gsm', 'unicode')),
  strategy TEXT NOT NULL DEFAULT 'commercial' CHECK (strategy IN ('commercial', 'notification')),
  allow_reply INTEGER NOT NULL DEFAULT 0,
  vocalization INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT
) STRICT;
INSERT INTO message (id) VALUES (1);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE test_numbers (
  phone TEXT PRIMARY KEY
) STRICT;
CREATE TABLE sendings (
  id INTEGER PRIMARY KEY,
  group_id INTEGER,
  kind TEXT NOT NULL CHECK (kind IN ('test', 'real', 'legacy')),
  campaign_name TEXT NOT NULL,
  api_sending_id TEXT,
  status TEXT NOT NULL,
  requested_at TEXT NOT NULL,
  scheduled_for TEXT,
  batch_index INTEGER,
  batch_count INTEGER,
  nb_requested INTEGER NOT NULL,
  nb_ok INTEGER,
  nb_invalid INTEGER,
  nb_filtered INTEGER,
  total_cost REAL,
  snapshot TEXT,
  error TEXT,
  statuses_at TEXT,
  token TEXT,
  owner TEXT,
  intent TEXT
) STRICT;
CREATE TABLE sending_recipients (
  sending_id INTEGER NOT NULL REFERENCES sendings(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  phone TEXT NOT NULL,
  result TEXT NOT NULL CHECK (result IN ('ok', 'invalid', 'filtered')),
  reason TEXT,
  cost REAL,
  PRIMARY KEY (sending_id, token)
) STRICT, WITHOUT ROWID;
CREATE INDEX sending_recipients_token ON sending_recipients (token);
CREATE INDEX sending_recipients_filtered ON sending_recipients (token) WHERE result = 'filtered';
CREATE TABLE statuses (
  sending_id INTEGER NOT NULL REFERENCES sendings(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('delivered', 'pending', 'failed', 'unknown')),
  code INTEGER,
  label TEXT,
  sent_at TEXT,
  updated_at TEXT,
  PRIMARY KEY (sending_id, token)
) STRICT, WITHOUT ROWID;
CREATE INDEX statuses_token ON statuses (token, state);
CREATE TABLE replies (
  sending_id INTEGER NOT NULL REFERENCES sendings(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  from_number TEXT NOT NULL,
  message TEXT NOT NULL,
  received_at TEXT NOT NULL,
  PRIMARY KEY (sending_id, token, received_at, message)
) STRICT, WITHOUT ROWID;
CREATE INDEX replies_token ON replies (token);
)sql";

struct Object {
    std::string_view type, name, table;
};

// Eleven tables and seven indexes, one entry for each CREATE of kScript. The size has to be
// changed with the entries: one set too high compiles and leaves blank entries at the end.
constexpr std::array<Object, 18> kObjects{{
    {"table", "meta", "meta"},
    {"table", "columns", "columns"},
    {"table", "recipients", "recipients"},
    {"index", "recipients_msisdn", "recipients"},
    {"index", "recipients_country", "recipients"},
    {"index", "recipients_highlight", "recipients"},
    {"table", "highlight_labels", "highlight_labels"},
    {"table", "message", "message"},
    {"table", "settings", "settings"},
    {"table", "test_numbers", "test_numbers"},
    {"table", "sendings", "sendings"},
    {"table", "sending_recipients", "sending_recipients"},
    {"index", "sending_recipients_token", "sending_recipients"},
    {"index", "sending_recipients_filtered", "sending_recipients"},
    {"table", "statuses", "statuses"},
    {"index", "statuses_token", "statuses"},
    {"table", "replies", "replies"},
    {"index", "replies_token", "replies"},
}};

// Type, name and table must all match, so an index with a known name on another table is refused,
// and so is any trigger or view, since the list holds none. The UNIQUE token of recipients is why
// a name like sqlite_autoindex_recipients_1 has to be let through.
bool fixed_object(std::string_view type, std::string_view name, std::string_view table) {
    for (const auto& o : kObjects)
        if (o.type == type && o.name == name && o.table == table) return true;
    // SQLite's own indexes of the UNIQUE and PRIMARY KEY constraints, and the statistics ANALYZE leaves.
    if (type == "index" && name.starts_with("sqlite_autoindex_"))
        for (const auto& o : kObjects)
            if (o.type == "table" && o.name == table) return true;
    if (type == "table" && (name == "sqlite_stat1" || name == "sqlite_stat4") && name == table) return true;
    return false;
}

std::string not_a_campaign() { return i18n::say("Ce fichier n'est pas un fichier de campagne Tolvix."); }

}  // namespace

Result<std::int32_t> read_pragma_row(sqlite::Statement& stmt) {
    // A parameter left unbound would silently run as NULL, so a statement that has any is turned
    // down.
    if (stmt.parameter_count() != 0) return fail("la requête attend des paramètres");
    auto row = stmt.step();
    if (!row) return Error(row.error());
    if (!*row) return fail("aucune ligne");
    return static_cast<std::int32_t>(stmt.integer(0));
}

Result<std::int32_t> read_pragma(sqlite::Connection& conn, std::string_view name) {
    auto stmt = conn.prepare("PRAGMA " + std::string(name));
    if (!stmt) return Error(stmt.error());
    return read_pragma_row(*stmt);
}

// Returns the SQL without running it. For the name "work" it creates the temporary table work,
// with the fixed columns of recipients followed by the user columns as TEXT, then the indexes
// temp.work_msisdn, temp.work_country and temp.work_highlight. Names go in unquoted, so they must
// be plain identifiers.
std::string recipients_form(std::string_view name, const std::vector<std::string>& user_columns) {
    // Both markers must stay letter for letter as they stand in kScript, line break included,
    // since the cut relies on finding them.
    constexpr std::string_view kHead = "CREATE TABLE recipients (", kTail = "\n) STRICT;";
    const std::size_t start = kScript.find(kHead) + kHead.size();
    // Searched from `start` because the tables before this one close with the same text.
    const std::size_t end = kScript.find(kTail, start);
    std::string sql = "CREATE TEMP TABLE " + std::string(name) + " (";
    sql += kScript.substr(start, end - start);
    for (const auto& column : user_columns) sql += ",\n  " + column + " TEXT";
    sql += "\n) STRICT;";
    for (std::string_view indexed : {"msisdn", "country", "highlight"})
        sql += "\nCREATE INDEX temp." + std::string(name) + "_" + std::string(indexed) + " ON " + std::string(name) + " (" +
               std::string(indexed) + ");";
    return sql;
}

Result<void> create(sqlite::Connection& conn) {
    std::string sql = "BEGIN; ";
    sql += kScript;
    sql += " PRAGMA application_id = " + std::to_string(kApplicationId) +
           "; PRAGMA user_version = " + std::to_string(kUserVersion) + "; COMMIT;";
    if (auto done = conn.exec(sql); !done) {
        std::string message = done.error();
        // A failing statement stops the script with the transaction still open. Some errors, such
        // as a full disk, make SQLite roll back by itself, and a second ROLLBACK would then fail,
        // hence the test.
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
        return fail(i18n::say("Création du fichier de campagne impossible : {e}", {{"e", message}}));
    }
    return {};
}

Result<void> check_format(sqlite::Connection& conn) {
    auto id = read_pragma(conn, "application_id");
    // A file that is not an SQLite database fails at this first read, so the error is reported as
    // a wrong kind of file.
    if (!id) return fail(not_a_campaign());
    if (*id != kApplicationId) {
        if (*id == kMailApplicationId)
            return fail(i18n::say(
                "Ce fichier est une campagne Velmorindo (e-mails) : ouvrez-le avec Velmorindo."));
        return fail(not_a_campaign());
    }
    auto version = read_pragma(conn, "user_version");
    if (!version) return fail(not_a_campaign());
    // Versions below 2 pass, 0 included. If kUserVersion is ever raised to 2, this bound has to
    // move with it, or files made by create would be refused.
    if (*version >= 2)
        return fail(i18n::say("Ce fichier a été créé par une version plus récente de Tolvix : mettez "
                                       "l'application à jour pour l'ouvrir."));
    return {};
}

Result<void> add_sending_identity(sqlite::Connection& conn, std::string_view schema_name) {
    const std::string table = std::string(schema_name) + ".sendings";
    auto stmt = conn.prepare("SELECT COUNT(*) FROM pragma_table_info('sendings', ?1) WHERE name = 'token'");
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_text(1, std::string(schema_name)); !bound) return fail(store::file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    // The token column stands for all three, so calling this again on a file that has it changes
    // nothing.
    if (*row && stmt->integer(0) > 0) return {};
    // The columns come last and may be NULL, so a file written before them, or by a program that leaves them out,
    // reads as one whose sendings have no identity of their own.
    if (auto added = conn.exec("ALTER TABLE " + table + " ADD COLUMN token TEXT; ALTER TABLE " + table +
                               " ADD COLUMN owner TEXT; ALTER TABLE " + table + " ADD COLUMN intent TEXT");
        !added)
        return fail(store::file_error(added.error()));
    return {};
}

// Looks at the kind, name and table of each object, not at the columns, so user columns and those
// of add_sending_identity do not matter here. Only the main schema is read: temporary tables are
// not seen.
Result<void> check_objects(sqlite::Connection& conn) {
    auto stmt = conn.prepare("SELECT type, name, tbl_name FROM main.sqlite_schema");
    if (!stmt) return fail(store::file_error(stmt.error()));
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) return {};
        std::string type = stmt->text(0), name = stmt->text(1), table = stmt->text(2);
        // The first object that is not on the list ends the check, and its name goes into the
        // message.
        if (!fixed_object(type, name, table))
            return fail(i18n::say(
                "Ce fichier de campagne est endommagé ou a été modifié (objet « {bad} » inattendu) : ouverture "
                "refusée.",
                {{"bad", name}}));
    }
}

}  // namespace tolvix::schema
