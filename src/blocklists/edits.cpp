/*
 * Turns pasted or exported text into numbers, then adds them to a list or takes them off it, on
 * the service and in the local copy. Batches go out one after the other: each reply is sorted into
 * numbers applied, numbers already as wanted and failures, and the first two groups are written to
 * SQLite before the next batch is sent. A removal passes a gate first, which compares the request
 * with the local count and, for a mass removal, demands the typed count and a verified backup
 * before any number leaves.
 */
#include "blocklists/edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "blocklists/pages.h"
#include "core/timefmt/timefmt.h"
#include "i18n/i18n.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::blocklists {

namespace {

using nlohmann::json;

// Largest removal that needs no confirmation, and only while the list holds more than that: 10
// numbers out of 11 pass, 10 out of 10 do not.
constexpr std::int64_t kSimpleMax = 10;

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Judges by shape alone: exactly three all-digit parts, with the year first (4, then at most 2 and
// 2 digits) or last (2 or 4 digits). What follows the first "T" or space is ignored. "06.12.34"
// has lengths 2, 2, 2 and counts as a date; "06.12.34.56.78" has five parts and does not.
bool looks_like_date(std::string_view piece) {
    const std::string_view head = piece.substr(0, piece.find_first_of("T "));
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    // Runs one step past the end so that the last part is closed by the same branch as the others.
    for (std::size_t i = 0; i <= head.size(); ++i)
        if (i == head.size() || head[i] == '-' || head[i] == '/' || head[i] == '.') {
            parts.push_back(head.substr(from, i - from));
            from = i + 1;
        }
    if (parts.size() != 3 || !std::all_of(parts.begin(), parts.end(), all_digits)) return false;
    const auto n = [&](int i) { return parts[static_cast<std::size_t>(i)].size(); };
    const bool year_first = n(0) == 4 && n(1) <= 2 && n(2) <= 2;
    const bool year_last = n(0) <= 2 && n(1) <= 2 && (n(2) == 2 || n(2) == 4);
    return year_first || year_last;
}

// None for anything but a string with a non-empty msisdn. The `valid` flag of phone::normalize is
// not consulted, and a number sent as a JSON integer is not read.
std::optional<std::string> msisdn_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    auto m = phone::normalize(v.get<std::string>()).msisdn;
    if (m.empty()) return std::nullopt;
    return m;
}

// ASCII only: the bytes of accented UTF-8 letters pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The first two groups reach the local copy and the count; the failures are only text for the
// user.
struct BatchOutcome {
    std::vector<std::string> applied;  // from OK
    std::vector<std::string> already;  // errors that count as applied
    std::vector<std::string> failures;
};

// Adding a number that is already there, or removing one that is not, leaves the list as asked, so
// both go to `already`. That needs a number for the local copy to store or delete: without one the
// same reason ends among the failures.
void classify(BatchOutcome& out, std::optional<std::string> number, std::string reason, bool adding) {
    const std::string low = lower(reason);
    const bool has = number && !number->empty();
    if (has && adding && low.find("already") != std::string::npos) return out.already.push_back(*number);
    if (has && !adding && low.find("not found") != std::string::npos) return out.already.push_back(*number);
    // "not found" gets this far only when adding or when the number is missing. A reason that
    // matches nothing is shown as the service wrote it.
    std::string what = low.find("invalid") != std::string::npos     ? i18n::say("numéro invalide")
                       : low.find("not found") != std::string::npos ? i18n::say("absent de la liste, ou ne peut pas être retiré")
                       : !reason.empty()                             ? reason
                                                                     : i18n::say("refusé");
    if (has)
        out.failures.push_back(
            i18n::say("{number} : {what}", {{"number", phone::display(*number)}, {"what", what}}));
    else
        out.failures.push_back(std::move(what));
}

BatchOutcome read_batch_reply(const json& reply, const std::vector<std::string>& sent, bool adding) {
    BatchOutcome out;
    const json* ok = reply.is_object() && reply.contains("OK") && reply["OK"].is_array() ? &reply["OK"] : nullptr;
    // A successful reply without an "OK" array, such as null, stands for the whole batch.
    if (!ok) {
        out.applied = sent;
    } else {
        for (const json& item : *ok) {
            // An item is either the number itself or an object holding it; one that gives no
            // number is dropped and not counted.
            auto m = item.is_object() && item.contains("PhoneNumber") ? msisdn_of(item["PhoneNumber"]) : msisdn_of(item);
            if (m) out.applied.push_back(*m);
        }
    }
    if (!reply.is_object() || !reply.contains("ERRORS")) return out;
    const json& errors = reply["ERRORS"];
    // Errors come in two shapes: an array of texts or objects, or one object whose keys are the
    // numbers and whose values are the reasons.
    if (errors.is_array()) {
        for (const json& item : errors) {
            if (item.is_string()) {
                // One text serves both as the place to look for the number and as the reason.
                classify(out, msisdn_of(item), item.get<std::string>(), adding);
            } else if (item.is_object()) {
                auto number = item.contains("PhoneNumber") ? msisdn_of(item["PhoneNumber"]) : std::nullopt;
                std::string reason = item.contains("Error") && item["Error"].is_string() ? item["Error"].get<std::string>() : "";
                classify(out, number, std::move(reason), adding);
            } else {
                classify(out, std::nullopt, "", adding);
            }
        }
    } else if (errors.is_object()) {
        for (auto it = errors.begin(); it != errors.end(); ++it)
            classify(out, phone::normalize(it.key()).msisdn, it->is_string() ? it->get<std::string>() : "", adding);
    }
    return out;
}

// Repeating the same batch is harmless to existing rows: the insert leaves a row it conflicts with
// as it is, and the delete of an absent row changes nothing. The first database error ends the
// loop.
Result<void> mirror(const std::filesystem::path& path, Kind kind, const BatchOutcome& batch, bool adding,
                    std::int64_t now) {
    auto conn = open_db(path);
    if (!conn) return fail(conn.error());
    auto stmt = conn->cached(adding ? "INSERT OR IGNORE INTO entries (kind, msisdn, id, added_at, source) "
                                      "VALUES (?1, ?2, NULL, ?3, ?4)"
                                    : "DELETE FROM entries WHERE kind = ?1 AND msisdn = ?2");
    if (!stmt) return fail(db_error(stmt.error()));
    // `manual` tells the two groups apart when adding. A number just applied gets the current time
    // and "manual"; one the service already had gets nulls, as its date and origin are not known
    // here. Parameters 3 and 4 exist only in the INSERT, so binding them for the DELETE would
    // fail.
    auto one = [&](const std::string& msisdn, bool manual) -> Result<void> {
        Result<void> step = stmt->bind_text(1, kind_text(kind));
        if (step) step = stmt->bind_text(2, msisdn);
        if (step && adding) step = manual ? stmt->bind_int(3, now) : stmt->bind_null(3);
        if (step && adding) step = manual ? stmt->bind_text(4, "manual") : stmt->bind_null(4);
        if (step) step = stmt->run();
        if (!step) return fail(db_error(step.error()));
        return {};
    };
    for (const auto& m : batch.applied)
        if (auto done = one(m, true); !done) return done;
    for (const auto& m : batch.already)
        if (auto done = one(m, false); !done) return done;
    return {};
}

// The promise that nothing was removed holds because remove_all makes the backup before it calls
// add_remove. Keep that order.
std::string backup_failure(std::string_view e) {
    return i18n::say("Copie de sécurité impossible, rien n'a été retiré : {e}", {{"e", e}});
}

// Writes one row per requested number, in the order given, then reads the file back and returns
// its path only if the record count fits. Any failure after the file is created deletes it.
Result<std::filesystem::path> write_backup(const std::filesystem::path& path, Kind kind,
                                           const std::vector<std::string>& numbers, const std::filesystem::path& backups,
                                           const Clock& now) {
    auto stored = read_entries(path, kind);
    if (!stored) return fail(backup_failure(stored.error()));
    // The keys are views into `stored`, which must stay alive and unchanged while the map is used.
    std::map<std::string_view, const StoredEntry*> known;
    for (const auto& e : *stored) known.emplace(e.msisdn, &e);
    std::string text = csv_heading();
    for (const auto& n : numbers) {
        auto at = known.find(n);
        // A number the local copy does not know still gets a row, without date or source, so that
        // the final count can be compared with the request.
        append_csv_row(text, at != known.end() ? *at->second : StoredEntry{n, std::nullopt, std::nullopt});
    }
    const std::string stamp = timefmt::format_in_zone(now(), "%Y%m%d-%H%M%S");
    std::error_code ec;
    std::filesystem::create_directories(backups, ec);
    if (ec) return fail(backup_failure(ec.message()));
    std::filesystem::path file;
    int fd = -1;
    // O_EXCL refuses a name already taken, so an earlier backup is not overwritten. Two backups
    // within one second share the stamp: the second gets the suffix "-2", and so on up to "-99".
    // An error other than an existing file ends the search at once.
    for (int i = 1; i <= 99 && fd < 0; ++i) {
        file = backups / ("retrait-" + std::string(kind_word(kind)) + "-" + stamp +
                          (i == 1 ? std::string() : "-" + std::to_string(i)) + ".csv");
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return fail(backup_failure(std::strerror(errno)));
    }
    if (fd < 0) return fail(backup_failure("too many copies"));
    // Does not close the descriptor: callers must have done so before.
    auto drop = [&](std::string e) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return fail(backup_failure(e));
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), 8192));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return drop(std::strerror(error));
        }
        // A write may take fewer bytes than it was given; the rest goes out on the next turn.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so this counts as a failed backup.
    if (::close(fd) != 0) return drop(std::strerror(errno));
    std::ifstream in(file, std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    if (!in) return drop(std::strerror(errno));
    const std::size_t records = count_csv_records(back.str());
    // The heading is a record too: 12 numbers must give 13.
    if (records != numbers.size() + 1) return drop(std::to_string(records) + " lines");
    return file;
}

}  // namespace

// Spaces do not split, so "06 12 34 56 78" stays one piece. In an exported row the date field
// falls out by its ":" and an origin label by having no digit. What remains is either a number or
// goes to `rejected` as written.
ParsedNumbers parse_numbers(std::string_view text) {
    ParsedNumbers out;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && std::string_view("\t\n\r,;").find(text[i]) == std::string_view::npos) continue;
        std::string_view piece = base::trim_ascii(text.substr(from, i - from));
        // Moved on before the checks below: their `continue` would otherwise leave the next piece
        // starting inside the skipped one.
        from = i + 1;
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        if (piece.empty() || piece.find(':') != std::string_view::npos) continue;
        if (std::none_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (looks_like_date(piece)) continue;
        auto info = phone::normalize(piece);
        if (info.valid) {
            // Compared as msisdns, so two spellings of one number count once.
            if (std::find(out.valid.begin(), out.valid.end(), info.msisdn) == out.valid.end())
                out.valid.push_back(info.msisdn);
        } else {
            out.rejected.emplace_back(piece);
        }
    }
    return out;
}

// 1,200 numbers go out as 500, 500 and 200. A failed request or database write ends the call, and
// what earlier batches changed stays changed. Refusals of single numbers do not stop it. An empty
// list sends nothing and returns 0.
Result<std::uint64_t> add_remove(const tolapi::ApiContext& context, const std::filesystem::path& path, Kind kind,
                                 const std::vector<std::string>& numbers, bool adding, ProgressJob& progress,
                                 const Clock& now) {
    progress.set_phase(kind, "write", numbers.size());
    std::uint64_t count = 0;
    std::vector<std::string> failures;
    for (std::size_t at = 0; at < numbers.size(); at += kBatch) {
        const std::vector<std::string> batch(numbers.begin() + static_cast<std::ptrdiff_t>(at),
                                             numbers.begin() + static_cast<std::ptrdiff_t>(std::min(numbers.size(), at + kBatch)));
        const json body = {{"PhoneNumbers", batch}};
        auto reply = adding ? tolapi::post_json(context, kind_path(kind), body)
                            : tolapi::delete_json(context, kind_path(kind), {}, body);
        if (!reply) return fail(reply.error());
        BatchOutcome outcome = read_batch_reply(*reply, batch, adding);
        const std::int64_t seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        // The service has answered by now, so a failure here leaves its change in place without
        // the local row.
        if (auto mirrored = mirror(path, kind, outcome, adding, seconds); !mirrored) return fail(mirrored.error());
        count += outcome.applied.size() + outcome.already.size();
        for (auto& f : outcome.failures) failures.push_back(std::move(f));
        progress.set_done(at + batch.size());
    }
    // Refusal texts are returned only when no number at all went through.
    if (count == 0 && !failures.empty()) {
        std::string joined;
        for (const auto& f : failures) joined += (joined.empty() ? "" : " ; ") + f;
        return fail(i18n::say("L'API a refusé : {errors}", {{"errors", joined}}));
    }
    return count;
}

// With 200 entries, 10 numbers go straight through and 11 are a mass removal; with 8 entries, 7 go
// through and 8 are one. An empty request passes the gate and removes nothing.
Result<Removal> remove_all(const tolapi::ApiContext& context, const std::filesystem::path& path, Kind kind,
                           const std::vector<std::string>& numbers, std::optional<std::int64_t> typed,
                           const std::filesystem::path& backups, ProgressJob& progress, const Clock& now) {
    std::int64_t local = 0;
    {
        // The block ends this connection before the backup and the removal open their own.
        auto conn = open_db(path);
        if (!conn) return fail(conn.error());
        auto stmt = conn->cached("SELECT COUNT(*) FROM entries WHERE kind = ?1");
        if (!stmt) return fail(db_error(stmt.error()));
        if (auto b = stmt->bind_text(1, kind_text(kind)); !b) return fail(db_error(b.error()));
        auto row = stmt->step();
        if (!row) return fail(db_error(row.error()));
        local = *row ? stmt->integer(0) : 0;
    }
    const auto n = static_cast<std::int64_t>(numbers.size());
    Removal out;
    if (!(n == 0 || (n <= kSimpleMax && n < local))) {
        // An absent `typed` differs from every number, so an unconfirmed mass removal stops here
        // too.
        if (typed != n) return fail(i18n::say("Retrait massif : tapez le nombre d'entrées pour le confirmer."));
        progress.set_phase(kind, "backup", 0);
        auto backup = write_backup(path, kind, numbers, backups, now);
        if (!backup) return fail(backup.error());
        out.backup = std::move(*backup);
    }
    // If this fails, the backup file stays on disk although its path is not returned.
    auto count = add_remove(context, path, kind, numbers, false, progress, now);
    if (!count) return fail(count.error());
    out.count = *count;
    return out;
}

}  // namespace tolvix::blocklists
