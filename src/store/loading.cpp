/*
 * Turns a database file into a loaded campaign document. Opening a work copy and creating a new
 * campaign prepare the connection differently, then both hand it to load_document, which checks
 * the schema, restores the grid's sort, installs the undo triggers and refreshes the view. The
 * connection moves from one step to the next, and the first error ends the sequence. Both callers
 * mark the document saved again at the end, since what they do after loading still belongs to
 * opening or creating it.
 */
#include "store/loading.h"

#include <sqlite3.h>

#include <system_error>

#include "i18n/i18n.h"
#include "store/column_changes.h"
#include "store/connection.h"
#include "store/message.h"
#include "store/schema/schema.h"
#include "store/sendings.h"
#include "store/token.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix::store {

namespace {

Result<sqlite::Connection> open_with_pragmas(const std::filesystem::path& path) {
    auto conn = open_campaign_connection(path);
    if (!conn) return fail(file_error(conn.error()));
    return conn;
}

Result<void> set_pragmas(sqlite::Connection& conn) {
    if (auto set = conn.exec(schema::kConnectionPragmas); !set) return fail(file_error(set.error()));
    return {};
}

}  // namespace

Result<CampaignDoc> open_document(const std::filesystem::path& path) {
    auto conn = open_with_pragmas(path);
    if (!conn) return Error(conn.error());
    if (auto format = schema::check_format(*conn); !format) return Error(format.error());
    if (auto set = set_pragmas(*conn); !set) return Error(set.error());
    if (auto added = schema::add_sending_identity(*conn); !added) return Error(added.error());
    auto doc = load_document(std::move(*conn));
    if (!doc) return doc;
    // No running send holds a copy being opened, so whatever a send left pending was left by a process that ended;
    // the copy counts as just loaded once that is finished.
    if (auto finished = finish_abandoned_sendings(*doc, owner_of(path)); !finished) return Error(finished.error());
    mark_saved(*doc);
    return doc;
}

Result<CampaignDoc> create_document(const std::filesystem::path& path, const std::vector<std::string>& default_columns) {
    // The stale file's companions go with it: the new database must start from nothing.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // The suffix is appended to the name itself, so a.db gives a.db, a.db-wal and a.db-shm. A
        // file that does not exist is no error for remove, which lets a fresh path through.
        auto file = path;
        file += suffix;
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (ec) return fail(i18n::say("Copie de travail inutilisable : {e}", {{"e", ec.message()}}));
    }
    auto conn = open_with_pragmas(path);
    if (!conn) return Error(conn.error());
    if (auto set = set_pragmas(*conn); !set) return Error(set.error());
    if (auto created = schema::create(*conn); !created) return Error(created.error());
    {
        // The block closes the statement before the connection is moved into load_document.
        auto stmt = conn->prepare(
            "INSERT INTO meta (key, value) VALUES ('file_uuid', ?1), ('created_at', strftime('%Y-%m-%dT%H:%M:%fZ', "
            "'now')), ('created_by', ?2)");
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind_values(new_token(), std::string(kCreatedBy)); !bound)
            return fail(file_error(bound.error()));
        if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
    }
    auto doc = load_document(std::move(*conn));
    if (!doc) return doc;
    // The columns are added through the loaded document, with the undo triggers already in place;
    // mark_saved then keeps them from counting as unsaved work.
    for (const auto& label : default_columns)
        if (auto added = add_column(*doc, label); !added) return Error(added.error());
    mark_saved(*doc);
    return doc;
}

Result<CampaignDoc> load_document(sqlite::Connection conn) {
    if (auto registered = register_fold(conn); !registered) return Error(registered.error());
    if (auto objects = schema::check_objects(conn); !objects) return Error(objects.error());
    {
        auto stmt = conn.prepare("SELECT name FROM pragma_table_info('recipients')");
        if (!stmt) return fail(file_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) break;
            std::string name = stmt->text(0);
            // A column outside the known set stops the load before the undo triggers are
            // installed.
            if (!undo::known_column(name))
                return fail(i18n::say(
                    "Ce fichier de campagne est endommagé ou a été modifié (colonne « {bad} » inattendue) : "
                    "ouverture refusée.",
                    {{"bad", name}}));
        }
    }
    CampaignDoc doc;
    doc.conn = std::move(conn);
    auto grid = get_setting(doc, "grid");
    if (!grid) return Error(grid.error());
    if (*grid) {
        const auto& json = **grid;
        // With a readable setting the sort is ascending unless a boolean sortAsc says otherwise:
        // {"sortBy": "phone"} sorts by phone, ascending. A member of the wrong kind is skipped
        // rather than refused.
        doc.view.sortAsc = true;
        if (json.is_object()) {
            if (auto by = json.find("sortBy"); by != json.end() && by->is_string()) doc.view.sortBy = by->get<std::string>();
            if (auto asc = json.find("sortAsc"); asc != json.end() && asc->is_boolean()) doc.view.sortAsc = asc->get<bool>();
        }
    }
    if (auto installed = undo::install_triggers(doc); !installed) return Error(installed.error());
    mark_saved(doc);
    if (auto refreshed = refresh_view(doc); !refreshed) return Error(refreshed.error());
    return doc;
}

}  // namespace tolvix::store
