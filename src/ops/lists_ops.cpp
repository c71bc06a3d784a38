// The blocklist operations: each names the signed-in account's local copy, calls the blocklists library and
// answers its records. Only `blocks_refresh` and the refresh before a send touch the open campaign.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "blocklists/blocked.h"
#include "blocklists/edits.h"
#include "blocklists/pages.h"
#include "blocklists/sync.h"
#include "core/options/diagnostic_log.h"
#include "import/decode.h"
#include "ops/core/blocked_cache.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/lists.h"
#include "ops/router.h"
#include "records/codecs/export.h"
#include "records/codecs/results.h"
#include "store/blocklist_marks.h"
#include "tolapi/api_errors.h"

namespace tolvix::api {

namespace {

// The page names the account with every call; only the signed-in session's own is taken.
Result<std::filesystem::path> account_path(const DocCall& call, std::string_view account) {
    // No signed-in account is refused just like a different one, and the handlers below run this
    // check before touching a local copy.
    if (!call.account || *call.account != account)
        return fail(i18n::say("Compte inconnu : connectez-vous pour consulter les listes."));
    return blocklists::open_account(call.work_folder, account);
}

// Answers one JSON object per state, in the order the library gives them. A single state that
// cannot be converted fails the whole answer, so the page does not get a shortened array. The
// editing handlers call it last, to send back the state after their change.
OpResult status_json(const std::filesystem::path& path) {
    auto states = blocklists::status(path);
    if (!states) return fail(states.error());
    OrderedJson out = OrderedJson::array();
    for (const auto& state : *states) {
        auto one = value_json(state);
        if (!one) return one;
        out.push_back(std::move(*one));
    }
    return out;
}

// A file wins over text, and text over entries. File and text go through parse_numbers, which can
// fill `rejected`; the entries are only trimmed and stripped of leading plus signs, so " +336 "
// becomes "336" and nothing is ever rejected on that path.
Result<blocklists::ParsedNumbers> numbers_of(const ListsEditArgs& args) {
    std::optional<std::string> text = args.text;
    if (args.file) {
        // Binary mode keeps newline translation away from the bytes, since decode_text has to work
        // on the file as it is stored.
        std::ifstream in(*args.file, std::ios::binary);
        std::stringstream bytes;
        // The stream is tested again after the read for the file that did not open. An empty file
        // passes: inserting an empty buffer marks `bytes` as failed, not `in`, and decoding goes
        // on with an empty string.
        if (in) bytes << in.rdbuf();
        if (!in)
            return fail(i18n::say("Lecture de « {f} » impossible : {e}", {{"f", *args.file}, {"e", std::strerror(errno)}}));
        auto decoded = import::decode_text(bytes.str(), std::nullopt);
        if (!decoded) return fail(decoded.error());
        text = std::move(decoded->text);
    }
    if (text) return blocklists::parse_numbers(*text);
    blocklists::ParsedNumbers out;
    for (const std::string& entry : args.entries) {
        std::string_view e = entry;
        while (!e.empty() && std::isspace(static_cast<unsigned char>(e.front()))) e.remove_prefix(1);
        while (!e.empty() && std::isspace(static_cast<unsigned char>(e.back()))) e.remove_suffix(1);
        while (!e.empty() && e.front() == '+') e.remove_prefix(1);
        // An entry made only of blanks or plus signs is dropped without being counted as rejected.
        if (!e.empty()) out.valid.emplace_back(e);
    }
    return out;
}

// Lets an edit through as soon as one number is valid; the rejected ones travel along and are
// reported in the answer. With 3 valid and 2 rejected the edit proceeds; with 0 and 2 it fails
// with the plural message; with 0 and 0, as when all entries are blank, it fails with the last
// one.
Result<blocklists::ParsedNumbers> usable_numbers(const ListsEditArgs& args) {
    auto numbers = numbers_of(args);
    if (!numbers) return numbers;
    if (!numbers->valid.empty()) return numbers;
    const auto n = static_cast<std::int64_t>(numbers->rejected.size());
    if (n == 1) return fail(i18n::say("Aucun numéro valide ({n} illisible).", {{"n", i18n::format_count(n)}}));
    if (n > 1) return fail(i18n::say("Aucun numéro valide ({n} illisibles).", {{"n", i18n::format_count(n)}}));
    return fail(i18n::say("Aucun numéro à traiter."));
}

// Passes the call's time source itself, not a moment read from it, so the library can ask for the
// time during a long job.
blocklists::Clock clock_of(const DocCall& call) { return call.now; }

}  // namespace

// Needs no service context: the answer comes from the local copy alone.
OpResult op_lists_status(DocCall& call, Json& args) {
    auto a = parse_args<Account>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    return status_json(*path);
}

OpResult op_lists_sync(DocCall& call, Json& args) {
    auto a = parse_args<ListsSyncArgs>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    // Declared outside the block with a placeholder so that the result outlives the job. The job
    // ends at the closing brace, on success or failure, before the status is read.
    Result<bool> done = false;
    {
        auto job = blocklists::ProgressJob::start("sync");
        done = blocklists::sync(*path, **context, a->force, job, clock_of(call));
    }
    if (!done) return fail(done.error());
    auto status = status_json(*path);
    if (!status) return status;
    OrderedJson out = OrderedJson::object();
    out["done"] = *done;
    out["status"] = std::move(*status);
    // OrderedJson keeps the order of insertion, so sorting here makes the key order independent of
    // the assignments above.
    return records::sorted_keys(std::move(out));
}

OpResult op_lists_page(DocCall& call, Json& args) {
    auto a = parse_args<ListsPageArgs>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    auto page = blocklists::page(*path, a->kind, a->search, a->offset, a->limit);
    if (!page) return fail(page.error());
    return value_json(*page);
}

// Takes the same kind and search as the page operation but no offset or limit, so the answer is
// not cut to a window.
OpResult op_lists_numbers(DocCall& call, Json& args) {
    auto a = parse_args<ListsNumbersArgs>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    auto numbers = blocklists::search(*path, a->kind, a->search);
    if (!numbers) return fail(numbers.error());
    return OrderedJson(*numbers);
}

OpResult op_lists_add(DocCall& call, Json& args) {
    auto a = parse_args<ListsEditArgs>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    // Checked before the service context is asked for, so an edit without a usable number is
    // refused on its own account and starts no job.
    auto numbers = usable_numbers(*a);
    if (!numbers) return fail(numbers.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    Result<std::uint64_t> count = 0;
    {
        auto job = blocklists::ProgressJob::start("add");
        // The `true` selects adding.
        count = blocklists::add_remove(**context, *path, a->kind, numbers->valid, true, job, clock_of(call));
    }
    if (!count) return fail(count.error());
    auto status = status_json(*path);
    if (!status) return status;
    OrderedJson out = OrderedJson::object();
    out["count"] = *count;
    out["rejected"] = numbers->rejected;
    out["status"] = std::move(*status);
    return records::sorted_keys(std::move(out));
}

OpResult op_lists_remove(DocCall& call, Json& args) {
    auto a = parse_args<ListsEditArgs>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    auto numbers = usable_numbers(*a);
    if (!numbers) return fail(numbers.error());
    Result<blocklists::Removal> removed = blocklists::Removal{};
    {
        auto job = blocklists::ProgressJob::start("remove");
        // Obtained while the job is already running; the early return below still ends it, through
        // its destructor.
        auto context = api_context(call);
        if (!context) return fail(context.error());
        removed = blocklists::remove_all(**context, *path, a->kind, numbers->valid, a->confirm,
                                         blocklists::backup_folder(call.work_folder), job, clock_of(call));
    }
    if (!removed) return fail(removed.error());
    auto status = status_json(*path);
    if (!status) return status;
    OrderedJson out = OrderedJson::object();
    // Null tells the page that this removal left no backup file.
    out["backup"] = removed->backup ? Json(removed->backup->string()) : Json(nullptr);
    out["count"] = removed->count;
    out["rejected"] = numbers->rejected;
    out["status"] = std::move(*status);
    return records::sorted_keys(std::move(out));
}

OpResult op_lists_export(DocCall& call, Json& args) {
    auto a = parse_args<ListsExportArgs>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    Result<std::uint64_t> rows = 0;
    {
        auto job = blocklists::ProgressJob::start("export");
        rows = blocklists::export_csv(*path, a->kind, a->path, job);
    }
    if (!rows) return fail(rows.error());
    OrderedJson out = OrderedJson::object();
    out["path"] = a->path;
    out["rows"] = *rows;
    return records::sorted_keys(std::move(out));
}

// The document lock is taken before the numbers are loaded and held to the return, because both
// the marking and summary_json work on the open campaign.
OpResult op_blocks_refresh(DocCall& call, Json& args) {
    auto a = parse_args<Account>(args);
    if (!a) return fail(a.error());
    auto path = account_path(call, a->account);
    if (!path) return fail(path.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto numbers = blocklists::load_blocked_numbers(*path);
    if (!numbers) return fail(numbers.error());
    std::uint64_t changed = 0;
    // With no numbers loaded, the marks stay as they are and the answer says 0 changed.
    if (*numbers) {
        auto marked = store::apply_blocklists(**doc, **numbers);
        if (!marked) return fail(marked.error());
        changed = *marked;
    }
    // Comes after the marking because it moves the numbers away. The cache is what later row edits
    // are re-marked from, and here it is also handed an empty result.
    cache_blocked_numbers(a->account, std::move(*numbers));
    auto info = summary_json(**doc);
    if (!info) return info;
    OrderedJson out = OrderedJson::object();
    out["changed"] = changed;
    out["info"] = std::move(*info);
    return records::sorted_keys(std::move(out));
}

// Synchronises first, without the document lock, then takes the lock for the marking alone, so the
// campaign stays available during the exchange with the service.
Result<void> refresh_blocklists_before_send(DocCall& call, std::string_view account) {
    auto path = account_path(call, account);
    if (!path) return fail(path.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    {
        auto quiet = blocklists::ProgressJob::quiet();
        auto synced = blocklists::sync(*path, **context, false, quiet, clock_of(call));
        // Only the session's error stops the send. After another sync failure the message is
        // logged and the marking goes on with the numbers already in the local copy.
        if (!synced && synced.error() == tolapi::AUTH_RETRY) return fail(synced.error());
        if (!synced) options::write_diagnostic_log("Listes du compte non mises à jour avant l'envoi : " + synced.error());
    }
    auto numbers = blocklists::load_blocked_numbers(*path);
    if (!numbers) return fail(numbers.error());
    // Having no numbers is a success: the campaign's marks and the cache are both left untouched,
    // unlike in op_blocks_refresh, which still updates the cache.
    if (!*numbers) return {};
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        auto marked = store::apply_blocklists(**doc, **numbers);
        if (!marked) return fail(marked.error());
    }
    // Reached only once the marking has succeeded, and after the lock is released.
    cache_blocked_numbers(account, std::move(*numbers));
    return {};
}

}  // namespace tolvix::api
