/*
 * Reads the local copy for the screen and writes it out as CSV. The three readers each open a
 * connection, query by kind and turn rows into records; `page` and `search` use the same filter
 * and order, so the numbers one returns are those the other shows. The CSV functions only append
 * to or scan text in memory, which lets the export and the removal backup share one format, while
 * the export alone deals with its file: it fills a part file, syncs it and renames it over the
 * target.
 */
#include "blocklists/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <date/date.h>

#include "core/timefmt/timefmt.h"
#include "i18n/i18n.h"
#include "platform/part_files.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::blocklists {

namespace {

constexpr std::size_t kBuffer = 8192;
// Every update takes the job's lock and copies its values, so rows are reported by the thousand.
constexpr std::uint64_t kProgressEvery = 1000;

// The lower bound is the first second of year 1, so the text has a four-digit year. An absent or
// out-of-range time gives none; 0 gives 1970-01-01T00:00:00Z.
std::optional<std::string> utc_text(std::optional<std::int64_t> seconds) {
    if (!seconds) return std::nullopt;
    // date's years reach ±32767; outside them the instant has no text.
    constexpr std::int64_t kLimit = 253402300799;  // 9999-12-31T23:59:59Z
    if (*seconds < -62135596800 || *seconds > kLimit) return std::nullopt;
    return date::format("%FT%TZ", date::sys_seconds{std::chrono::seconds{*seconds}});
}

// The display form and the country are worked out before `msisdn` is moved away. The "+" makes the
// stored digits read as an international number.
BlocklistEntry to_entry(std::string msisdn, std::optional<std::int64_t> added_at, std::optional<std::string> source) {
    BlocklistEntry e;
    e.display = phone::display(msisdn);
    e.country = phone::normalize("+" + msisdn).country;
    e.msisdn = std::move(msisdn);
    e.addedAt = utc_text(added_at);
    e.source = std::move(source);
    return e;
}

// Quotes only where needed and doubles inner quotes: a;b becomes "a;b" and a"b becomes "a""b".
// Without this a separator in a label would shift the columns.
void append_field(std::string& out, std::string_view field) {
    if (field.find_first_of(";\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Names the file the user chose, not the part file.
std::string write_error(const std::filesystem::path& target, std::string_view e) {
    return i18n::say("Écriture de « {f} » impossible : {e}", {{"f", target.string()}, {"e", e}});
}

// Writes everything or says why not.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno still holds the error of write; callers must read it before any other call.
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Gives one state per kind, even for an empty list.
Result<std::vector<BlocklistState>> status(const std::filesystem::path& path) {
    auto conn = open_db(path);
    if (!conn) return fail(conn.error());
    std::vector<BlocklistState> out;
    for (Kind kind : kKinds) {
        BlocklistState s;
        s.kind = kind;
        auto count = conn->cached("SELECT COUNT(*) FROM entries WHERE kind = ?1");
        if (!count) return fail(db_error(count.error()));
        if (auto b = count->bind_text(1, kind_text(kind)); !b) return fail(db_error(b.error()));
        auto row = count->step();
        if (!row) return fail(db_error(row.error()));
        s.count = *row ? count->integer(0) : 0;
        auto state = conn->cached("SELECT synced_at, error FROM state WHERE kind = ?1");
        if (!state) return fail(db_error(state.error()));
        if (auto b = state->bind_text(1, kind_text(kind)); !b) return fail(db_error(b.error()));
        row = state->step();
        if (!row) return fail(db_error(row.error()));
        // Without a row in `state`, the time and the error keep their initial values.
        if (*row) {
            s.syncedAt = utc_text(state->optional_integer(0));
            s.error = state->optional_text(1);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// `total` counts every match, not just this page, so an offset past the end gives no entries but
// still the right total.
Result<ListPage> page(const std::filesystem::path& path, Kind kind, std::string_view search, std::int64_t offset,
                      std::int64_t limit) {
    auto conn = open_db(path);
    if (!conn) return fail(conn.error());
    const auto key = phone::search_key(search);
    // A search that yields no key filters nothing and shows the whole list. "?2" is in the SQL
    // only with a key, so each bind of it below hangs on the same test.
    const std::string where = key ? " AND instr(msisdn, ?2) > 0" : "";
    ListPage out;
    {
        auto count = conn->cached("SELECT COUNT(*) FROM entries WHERE kind = ?1" + where);
        if (!count) return fail(db_error(count.error()));
        Result<void> b = count->bind_text(1, kind_text(kind));
        if (b && key) b = count->bind_text(2, *key);
        if (!b) return fail(db_error(b.error()));
        auto row = count->step();
        if (!row) return fail(db_error(row.error()));
        out.total = *row ? count->integer(0) : 0;
    }
    // A limit of 0 becomes 1 and 5000 becomes 1000. Both values end up in the SQL text, which
    // differs from page to page, so that statement is prepared each time and not cached.
    limit = std::clamp<std::int64_t>(limit, 1, 1000);
    offset = std::max<std::int64_t>(offset, 0);
    // Both bounds are whole numbers made here, never text from outside.
    auto rows = conn->prepare("SELECT msisdn, added_at, source FROM entries WHERE kind = ?1" + where +
                              " ORDER BY COALESCE(id, 0) DESC, msisdn LIMIT " + std::to_string(limit) + " OFFSET " +
                              std::to_string(offset));
    if (!rows) return fail(db_error(rows.error()));
    Result<void> b = rows->bind_text(1, kind_text(kind));
    if (b && key) b = rows->bind_text(2, *key);
    if (!b) return fail(db_error(b.error()));
    for (;;) {
        auto row = rows->step();
        if (!row) return fail(db_error(row.error()));
        if (!*row) return out;
        out.entries.push_back(to_entry(rows->text(0), rows->optional_integer(1), rows->optional_text(2)));
    }
}

// Has no limit: every match is held in memory.
Result<std::vector<std::string>> search(const std::filesystem::path& path, Kind kind, std::string_view text) {
    auto conn = open_db(path);
    if (!conn) return fail(conn.error());
    const auto key = phone::search_key(text);
    auto rows = conn->cached(std::string("SELECT msisdn FROM entries WHERE kind = ?1") +
                             (key ? " AND instr(msisdn, ?2) > 0" : "") + " ORDER BY COALESCE(id, 0) DESC, msisdn");
    if (!rows) return fail(db_error(rows.error()));
    Result<void> b = rows->bind_text(1, kind_text(kind));
    if (b && key) b = rows->bind_text(2, *key);
    if (!b) return fail(db_error(b.error()));
    std::vector<std::string> out;
    for (;;) {
        auto row = rows->step();
        if (!row) return fail(db_error(row.error()));
        if (!*row) return out;
        out.push_back(rows->text(0));
    }
}

// No source is what the local copy stores for a number the service already had when it was added
// here. An unknown source is shown as stored.
std::string source_label(const std::optional<std::string>& source) {
    if (!source) return i18n::say("Ajout ancien (origine non enregistrée)");
    if (*source == "manual") return i18n::say("Ajout manuel");
    if (*source == "detected") return i18n::say("Échecs d'envoi répétés");
    if (*source == "sms") return i18n::say("Réponse à un SMS (STOP ou lien)");
    return *source;
}

// The mark lets spreadsheet programs recognise UTF-8. The headings are translated, so they go
// through append_field like any other text.
std::string csv_heading() {
    std::string out = "\xEF\xBB\xBF";
    append_field(out, i18n::say("Téléphone"));
    out += ';';
    append_field(out, i18n::say("Ajouté le"));
    out += ';';
    append_field(out, i18n::say("Origine"));
    out += "\r\n";
    return out;
}

void append_csv_row(std::string& out, const StoredEntry& entry) {
    std::string number = phone::display(entry.msisdn);
    // Should the display form lack its "+", the raw msisdn is written with one, so that the number
    // reads back as international.
    if (!number.starts_with('+')) number = "+" + entry.msisdn;
    append_field(out, number);
    out += ';';
    // An entry without a date leaves the field empty but keeps its separators: each record has
    // three fields.
    if (entry.added_at)
        append_field(out, timefmt::format_in_zone(std::chrono::system_clock::time_point{std::chrono::seconds{*entry.added_at}},
                                                  "%Y-%m-%d %H:%M:%S"));
    out += ';';
    append_field(out, source_label(entry.source));
    out += "\r\n";
}

// Breaks inside quotes do not count, and CR LF counts once, at the LF. A last record without a
// line end counts too: "a", CR LF, "b" gives 2, and empty text gives 0.
std::size_t count_csv_records(std::string_view text) {
    std::size_t records = 0;
    bool quoted = false, open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        open = true;
        if (c == '"') {
            quoted = !quoted;  // a doubled quote toggles twice
        } else if (!quoted && (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))) {
            ++records;
            open = false;
        }
    }
    return records + (open ? 1 : 0);
}

Result<std::uint64_t> export_csv(const std::filesystem::path& path, Kind kind, const std::filesystem::path& target,
                                 ProgressJob& progress) {
    auto entries = read_entries(path, kind);
    if (!entries) return fail(entries.error());
    const std::uint64_t total = entries->size();
    progress.set_phase(kind, "export", total);
    // Beside the target because rename cannot cross file systems: "list.csv" is written as
    // ".list.csv.part".
    const std::filesystem::path part = target.parent_path() / ("." + target.filename().string() + ".part");
    // Noted before it exists, so that the start after a kill removes it; the note goes when this call returns.
    auto note = platform::note_part(part);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(write_error(target, std::strerror(errno)));
    if (note) note->opened(fd);
    // Takes the error by value, since close and remove may change errno. For use only while the
    // descriptor is open.
    auto abandon = [&](int error) {
        ::close(fd);
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return fail(write_error(target, std::strerror(error)));
    };
    std::string buffer = csv_heading();
    std::uint64_t written = 0;
    for (const StoredEntry& entry : *entries) {
        append_csv_row(buffer, entry);
        if (buffer.size() >= kBuffer) {
            if (!write_all(fd, buffer)) return abandon(errno);
            buffer.clear();
        }
        if (++written % kProgressEvery == 0) progress.set_done(written);
    }
    // Writes what stayed below the buffer size; for an empty list that is the heading alone.
    if (!write_all(fd, buffer)) return abandon(errno);
    // Must come before the rename, or a crash could leave the target's name on data that never
    // reached the disk.
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        // Not `abandon`: the descriptor is gone even after a failed close, and closing it again
        // could hit one opened meanwhile by another thread.
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return fail(write_error(target, std::strerror(error)));
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return fail(write_error(target, std::strerror(error)));
    }
    // Brings the count to the end: 2,500 rows had last reported 2,000.
    progress.set_done(total);
    return total;
}

}  // namespace tolvix::blocklists
