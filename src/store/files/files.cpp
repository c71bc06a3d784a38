#include "store/files/files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/test_points.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "store/connection.h"
#include "store/files/lock_file.h"
#include "store/files/recovery.h"
#include "store/files/side_file.h"
#include "store/loading.h"
#include "store/new_campaign.h"
#include "store/schema/schema.h"
#include "store/sendings.h"
#include "store/token.h"
#include "store/undo/undo.h"

namespace tolvix::files {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::system_category().message(err); }

bool has_extension(const fs::path& path) {
    std::string name = path.filename().string();
    if (name == "." || name == "..") return false;
    return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

fs::path with_suffix(const fs::path& work_path, std::string_view extension) {
    fs::path p = work_path;
    p.replace_extension(extension);
    return p;
}

// The rename only reaches the disk once the folder's entry does.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// The copy's own sidecar takes the place of the one it had while it was being made; the old one's lock goes
// after, so the name never shows an unlocked sidecar.
CampaignDoc with_file_half(CampaignDoc doc, WorkCopyName name, const std::optional<fs::path>& campaign,
                           const std::optional<store::FileStamp>& stamp = std::nullopt) {
    doc.work_path = name.path;
    doc.disk_stamp = stamp;
    doc.sidecar = write_sidecar(name.path, campaign, stamp);
    // Kept locked rather than left as the sidecar of a copy whose making was abandoned.
    if (!doc.sidecar) doc.sidecar = std::move(name.making);
    return doc;
}

bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

std::string unsupported_path() { return i18n::say("Chemin de fichier non pris en charge."); }


constexpr std::string_view kJournal = "-journal";

// A save writes ".<name>.<token>.tmp" beside its target (SQLite adds its "-journal" while it writes) and renames
// it over the target. The name's copy is cut, at a character boundary since paths must stay UTF-8, so that both
// names fit the 255-byte limit of a name.
std::string temp_prefix(const fs::path& target) {
    constexpr std::size_t kRoom = 255 - (2 + store::kTokenSize + 4 + kJournal.size());
    std::string name = target.filename().string();
    if (name.size() > kRoom) {
        std::size_t cut = kRoom;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + ".";
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (name.ends_with(kJournal)) name.remove_suffix(kJournal.size());
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
    return store::is_token(name.substr(prefix.size(), name.size() - prefix.size() - 4));
}

// A running save holds a write lock on the first byte of its temporary file from its creation to its rename, so
// that a cleaner in any process removes only the files of saves that died. An open-file-description lock is the
// one that holds here: a classic POSIX lock belongs to the process, so it never stops this process's own cleaner
// and SQLite's closing of its own handle on the file would drop it; flock is emulated with POSIX locks on NFS,
// with the same faults. SQLite locks only bytes from 1 GiB up, never the first one.

struct SaveTemp {
    fs::path path;
    store::OpenFile file;
};

Result<SaveTemp> create_temp(const fs::path& folder, const std::string& prefix) {
    int err = EEXIST;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path path = folder / (prefix + store::new_token() + ".tmp");
        store::OpenFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (file.fd() < 0) {
            err = errno;
            if (err == EEXIST) continue;
            break;
        }
        if (!lock_first_byte(file.fd())) {
            err = errno;
            // A cleaner took the file between its creation and the lock, and is removing it.
            if (err == EAGAIN || err == EACCES) continue;
            // A file system without such locks: the save goes on unprotected, and no cleaner there removes anything.
        }
        if (!names_same_file(file.fd(), path)) continue;
        return SaveTemp{std::move(path), std::move(file)};
    }
    return fail(i18n::say("Enregistrement impossible : {e}", {{"e", errno_text(err)}}));
}

void remove_stale_temps(const fs::path& target) {
    const fs::path folder = target.parent_path();
    const std::string prefix = temp_prefix(target);
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!is_temp_name(name, prefix)) continue;
        if (name.ends_with(kJournal)) {
            // A journal lives only while its temporary file does: alone, it is a dead save's.
            fs::path temp = path;
            temp.replace_filename(name.substr(0, name.size() - kJournal.size()));
            struct stat st {};
            if (::lstat(temp.c_str(), &st) != 0 && errno == ENOENT) ::unlink(path.c_str());
            continue;
        }
        store::OpenFile file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!lock_first_byte(file.fd()) || !names_same_file(file.fd(), path)) continue;
        ::unlink(path.c_str());
        ::unlink((path.string() + std::string(kJournal)).c_str());
    }
}

// A file in rollback-journal mode whose pages all sit in the file itself: only then is a byte copy taken
// under a read transaction the database SQLite would read. A file in WAL mode, or one with a log beside it,
// may hold committed pages elsewhere.
bool copyable_by_bytes(int fd, const fs::path& path) {
    unsigned char header[20];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    if (header[18] != 1 || header[19] != 1) return false;
    std::error_code ec;
    fs::path wal = path;
    wal += "-wal";
    return !fs::exists(fs::symlink_status(wal, ec));
}

Result<void> copy_bytes(int from, int to, off_t size) {
    off_t done = 0;
    while (done < size) {
        ssize_t n = ::copy_file_range(from, &done, to, nullptr, static_cast<std::size_t>(size - done), 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return fail(errno_text(errno));
        // Across file systems on older kernels: a plain read and write loop.
        std::vector<char> buffer(1 << 20);
        while (done < size) {
            ssize_t got = ::pread(from, buffer.data(), buffer.size(), done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return fail(got < 0 ? errno_text(errno) : std::string("fin de fichier inattendue"));
            for (ssize_t put = 0; put < got;) {
                ssize_t w = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return fail(errno_text(errno));
                put += w;
            }
            done += got;
        }
    }
    if (done != size) return fail("fin de fichier inattendue");
    return {};
}

store::FileStamp stamp_of(const struct stat& st) {
    return store::FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::int64_t>(st.st_size),
                            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<store::FileStamp> stamp_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stamp_of(st);
}

// The work copy as the bytes of the user's file, read while SQLite holds its shared lock so that no writer can
// commit half-way through; VACUUM INTO from a read-only connection rebuilds every index in the order of the
// random tokens and is many times slower. The user's file is opened for reading only, and the descriptor is
// closed after SQLite's connection: closing another descriptor of a file drops the process's POSIX locks on it.
Result<bool> copy_under_read_lock(sqlite::Connection& source, int fd, const fs::path& path, const fs::path& work,
                                  std::optional<store::FileStamp>& stamp) {
    if (!copyable_by_bytes(fd, path)) return false;
    if (auto begun = source.exec("BEGIN"); !begun) return Error(begun.error());
    Result<bool> copied = [&]() -> Result<bool> {
        auto stmt = source.prepare("SELECT count(*) FROM main.sqlite_schema");
        if (!stmt) return Error(stmt.error());
        if (auto row = stmt->step(); !row) return Error(row.error());
        // Only under the lock is the header the one of the database read.
        if (!copyable_by_bytes(fd, path)) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
        stamp = stamp_of(st);
        store::OpenFile out(::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.fd() < 0) return fail(errno_text(errno));
        if (auto done = copy_bytes(fd, out.fd(), st.st_size); !done) return Error(done.error());
        return true;
    }();
    (void)source.exec("COMMIT");
    return copied;
}

// Every page of a copy that was taken as bytes: the byte copy itself reads none of them, so a damaged file
// would open and only fail at its first save.
// SQLite 3.40's check reads the wrong cell of a WITHOUT ROWID row for its NOT NULL test, so it reports
// "NULL value in replies.from_number" for sound rows. A NOT NULL line says nothing of the pages, which are
// what is checked here, so such lines are passed over, and the check is asked for enough lines that they
// cannot hide a damaged page.
std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

Result<std::int64_t> possible_false_nulls(sqlite::Connection& conn) {
    auto tables = conn.prepare(
        "SELECT t.name, (SELECT COUNT(*) FROM pragma_table_info(t.name) c WHERE c.\"notnull\" AND c.pk = 0) "
        "FROM pragma_table_list t WHERE t.schema = 'main' AND t.wr = 1");
    if (!tables) return fail(tables.error());
    std::int64_t lines = 0;
    for (;;) {
        auto row = tables->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const std::int64_t columns = tables->integer(1);
        if (columns == 0) continue;
        auto count = conn.prepare("SELECT COUNT(*) FROM " + quoted_name(tables->text_view(0)));
        if (!count) return fail(count.error());
        auto counted = count->step();
        if (!counted) return fail(counted.error());
        lines += *counted ? count->integer(0) * columns : 0;
    }
    return lines;
}

Result<void> check_pages(const fs::path& work) {
    auto conn = open_connection(work, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail(conn.error());
    auto tolerated = possible_false_nulls(*conn);
    if (!tolerated) return fail(sqlite3_errstr(SQLITE_CORRUPT));
    auto stmt = conn->prepare("PRAGMA quick_check(" + std::to_string(*tolerated + 1) + ")");
    if (!stmt) return fail(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        const std::string_view line = stmt->text_view(0);
        if (line == "ok") return {};
        if (!line.starts_with("NULL value in ")) return fail(sqlite3_errstr(SQLITE_CORRUPT));
    }
}

bool exists_beside(const fs::path& path, std::string_view suffix) {
    fs::path side = path;
    side += std::string(suffix);
    std::error_code ec;
    return fs::exists(fs::symlink_status(side, ec));
}

// A file in WAL mode, or with a log beside it, that no program has open with its shared index: a read
// connection of SQLite would create the -wal and -shm beside the user's file and leave them there. Such a
// file is taken as bytes, the file and its log, and SQLite reads them in the work folder. With both
// companions present they are another program's, and SQLite creates nothing.
bool needs_private_copy(int fd, const fs::path& path) {
    unsigned char header[20];
    bool wal_header = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                      header[18] == 2 && header[19] == 2;
    bool wal = exists_beside(path, "-wal");
    if (!wal_header && !wal) return false;
    return !(wal && exists_beside(path, "-shm"));
}

// The file and its log as bytes; taken again when either changed meanwhile, as nothing locks them.
Result<store::FileStamp> copy_with_log(int fd, const fs::path& path, const fs::path& work) {
    fs::path log = path;
    log += "-wal";
    fs::path work_log = work;
    work_log += "-wal";
    for (int attempt = 0; attempt < 3; ++attempt) {
        remove_database_files(work);
        auto before = stamp_fd(fd);
        if (!before) return fail(errno_text(errno));
        store::OpenFile log_fd(::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        std::optional<store::FileStamp> log_before = log_fd.fd() >= 0 ? stamp_fd(log_fd.fd()) : std::nullopt;
        {
            store::OpenFile out(::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (out.fd() < 0) return fail(errno_text(errno));
            if (auto done = copy_bytes(fd, out.fd(), before->size); !done) return Error(done.error());
        }
        if (log_before) {
            store::OpenFile out(::open(work_log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (out.fd() < 0) return fail(errno_text(errno));
            if (auto done = copy_bytes(log_fd.fd(), out.fd(), log_before->size); !done) return Error(done.error());
        }
        bool log_same = log_before ? stamp_fd(log_fd.fd()) == log_before && exists_beside(path, "-wal")
                                   : !exists_beside(path, "-wal");
        if (stamp_fd(fd) == before && log_same && !exists_beside(path, "-shm")) return *before;
    }
    return fail("fichier modifié pendant sa lecture");
}

}  // namespace

Result<sqlite::Connection> open_connection(const fs::path& path, int flags) {
    return sqlite::Connection::open(path.string(), flags);
}

Result<void> vacuum_into(sqlite::Connection& conn, const std::string& destination) {
    auto stmt = conn.prepare("VACUUM INTO ?1");
    if (!stmt) return Error(stmt.error());
    if (auto bound = stmt->bind(1, destination); !bound) return bound;
    return stmt->run();
}

Result<WorkCopyName> work_copy_path(const fs::path& work_folder) {
    std::error_code ec;
    fs::create_directories(work_folder, ec);
    if (ec) return fail(i18n::say("Dossier de travail inaccessible : {e}", {{"e", ec.message()}}));
    for (int attempt = 0; attempt < 8; ++attempt) {
        WorkCopyName name{work_folder / (store::new_token() + ".db"), {}};
        const fs::path side = with_suffix(name.path, ".json");
        name.making = store::OpenFile(::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (name.making.fd() < 0) {
            if (errno == EEXIST) continue;
            return fail(i18n::say("Dossier de travail inaccessible : {e}", {{"e", errno_text(errno)}}));
        }
        (void)::flock(name.making.fd(), LOCK_EX | LOCK_NB);
        if (!write_all(name.making.fd(), making_sidecar_json(static_cast<unsigned>(::getpid())))) {
            int err = errno;
            ::unlink(side.c_str());
            return fail(i18n::say("Dossier de travail inaccessible : {e}", {{"e", errno_text(err)}}));
        }
        return name;
    }
    return fail(i18n::say("Dossier de travail inaccessible : {e}", {{"e", errno_text(EEXIST)}}));
}

std::vector<std::string> new_campaign_columns() { return {i18n::tr_ctx("colonne", "Nom"), i18n::say("Prénom")}; }

Result<CampaignDoc> new_document(const fs::path& work_folder) {
    auto work = work_copy_path(work_folder);
    if (!work) return fail(work.error());
    auto doc = store::create_document(work->path, new_campaign_columns());
    if (!doc) {
        remove_work_files(work->path);
        return fail(doc.error());
    }
    return with_file_half(std::move(*doc), std::move(*work), std::nullopt);
}

Result<fs::path> file_path(std::string_view text) {
    fs::path path(text);
    if (holds_nul(path)) return fail(unsupported_path());
    return path;
}

Result<UserFileCopy> copy_user_file(const fs::path& work_folder, const fs::path& path, bool pages_checked) {
    auto unreadable = [](const std::string& e) { return fail(i18n::say("Lecture du fichier impossible : {e}", {{"e", e}})); };
    UserFileCopy out;
    store::OpenFile bytes(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (bytes.fd() >= 0 && needs_private_copy(bytes.fd(), path)) {
        auto made = work_copy_path(work_folder);
        if (!made) return fail(made.error());
        out.work = made->path;
        out.making = std::move(made->making);
        auto refused = [&](std::string message) {
            remove_work_files(out.work);
            return fail(std::move(message));
        };
        auto copied = copy_with_log(bytes.fd(), path, out.work);
        if (!copied) return refused(unreadable(copied.error()).error());
        out.stamp = *copied;
        auto format = [&]() -> Result<void> {
            auto conn = open_connection(out.work, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
            if (!conn) return fail(i18n::say("Ouverture impossible : {e}", {{"e", conn.error()}}));
            return schema::check_format(*conn);
        }();
        if (!format) return refused(format.error());
        if (pages_checked)
            if (auto pages = check_pages(out.work); !pages) return refused(unreadable(pages.error()).error());
        return out;
    }
    auto source = open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!source) return fail(i18n::say("Ouverture impossible : {e}", {{"e", source.error()}}));
    if (auto format = schema::check_format(*source); !format) return fail(format.error());
    auto made = work_copy_path(work_folder);
    if (!made) return fail(made.error());
    out.work = made->path;
    out.making = std::move(made->making);
    Result<bool> by_bytes = false;
    if (bytes.fd() >= 0) by_bytes = copy_under_read_lock(*source, bytes.fd(), path, out.work, out.stamp);
    Result<void> copied = by_bytes ? Result<void>{} : Result<void>(Error(by_bytes.error()));
    if (copied && *by_bytes && pages_checked) copied = check_pages(out.work);
    if (copied && !*by_bytes) {
        remove_database_files(out.work);
        if (bytes.fd() >= 0) out.stamp = stamp_fd(bytes.fd());
        copied = vacuum_into(*source, out.work.string());
    }
    if (!copied) {
        remove_work_files(out.work);
        return unreadable(copied.error());
    }
    // The connection goes before the descriptor: see copy_under_read_lock.
    *source = sqlite::Connection();
    return out;
}

namespace {
void take_in_orphan_sends(CampaignDoc& doc);
}  // namespace

Result<CampaignDoc> open_document(const fs::path& work_folder, const fs::path& path) {
    if (holds_nul(path)) return fail(unsupported_path());
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return fail(i18n::say("Le fichier « {name} » est introuvable.", {{"name", path.string()}}));
    auto copied = copy_user_file(work_folder, path);
    if (!copied) return fail(copied.error());
    const fs::path work = copied->work;
    auto doc = store::open_document(work);
    // A work copy without a sidecar would never be offered for recovery: it goes at once.
    if (!doc) {
        remove_work_files(work);
        return fail(doc.error());
    }
    CampaignDoc opened = with_file_half(std::move(*doc), WorkCopyName{work, std::move(copied->making)}, path, copied->stamp);
    auto lock = take_lock(path);
    opened.path = path;
    opened.lock_path = lock.lock_path;
    opened.lock_warning = lock.warning;
    remove_stale_temps(through_links(path));
    // Another copy's send in progress, or interrupted, holds recipients: the user hears of it once.
    if (auto held = store::held_by_other_copies(opened)) opened.untold.pending = *held;
    take_in_orphan_sends(opened);
    return opened;
}

Result<CampaignDoc> copy_document(const fs::path& work_folder, CampaignDoc& doc) {
    auto work = work_copy_path(work_folder);
    if (!work) return fail(work.error());
    if (auto copied = vacuum_into(doc.conn, work->path.string()); !copied) {
        remove_work_files(work->path);
        return fail(i18n::say("Copie de la campagne impossible : {e}", {{"e", copied.error()}}));
    }
    auto copy = store::open_document(work->path);
    if (!copy) {
        remove_work_files(work->path);
        return fail(copy.error());
    }
    return with_file_half(std::move(*copy), std::move(*work), std::nullopt);
}

namespace {

Result<std::int64_t> pragma_integer(sqlite::Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("aucune ligne");
    return stmt->integer(0);
}

// A quarter of the pages free, and the saved file is compacted rather than carrying them.
constexpr std::int64_t kFreeShareForCompaction = 4;

std::uint32_t big_endian(const unsigned char* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The header of a campaign file written out: the rollback-journal form, whatever form its log had where it was
// written, so that the file is one piece.
Result<void> set_rollback_form(int fd) {
    const unsigned char rollback[2] = {1, 1};
    if (::pwrite(fd, rollback, sizeof rollback, 18) != static_cast<ssize_t>(sizeof rollback)) return fail(errno_text(errno));
    return {};
}

// How the campaign's pages reach a save's new file.
enum class PageCopy { copied, compact, through_pager };

// The pages through the connection, as they read inside its snapshot, log included: for a campaign whose log a
// reader holds back (a send's selection being written out), so that no checkpoint can settle it first.
Result<void> copy_through_pager(CampaignDoc& doc, const fs::path& to) {
    auto dest = open_connection(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!dest) return fail(dest.error());
    sqlite3_backup* backup = sqlite3_backup_init(dest->raw(), "main", doc.conn.raw(), "main");
    if (!backup) return fail(sqlite3_errmsg(dest->raw()));
    int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
    if (finished != SQLITE_OK) return fail(sqlite3_errmsg(dest->raw()));
    return {};
}

// The work copy written out byte for byte, when it needs no compaction: its log first written back into it (no
// other writer while the document lock is held), then its header given the rollback-journal form of a campaign
// file. Nothing written when it is compacted instead (the campaign was anonymised, so nothing that an earlier
// deletion left in free space may reach the file; a quarter of its pages or more are free; its size is not
// what its header says) or when a reader kept part of its log from being written back.
Result<PageCopy> copy_work_pages(CampaignDoc& doc, int to) {
    auto anonymised = pragma_integer(doc.conn, "SELECT COUNT(*) FROM meta WHERE key = 'anonymized_at'");
    if (!anonymised) return Error(anonymised.error());
    if (*anonymised != 0) return PageCopy::compact;
    auto pages = pragma_integer(doc.conn, "PRAGMA page_count");
    auto free_pages = pragma_integer(doc.conn, "PRAGMA freelist_count");
    auto page_size = pragma_integer(doc.conn, "PRAGMA page_size");
    if (!pages || !free_pages || !page_size) return PageCopy::compact;
    if (*free_pages * kFreeShareForCompaction >= *pages) return PageCopy::compact;
    // Without waiting for readers: the database is whole once every frame of the log is back in it.
    {
        auto checkpoint = doc.conn.prepare("PRAGMA wal_checkpoint(PASSIVE)");
        if (!checkpoint) return PageCopy::through_pager;
        auto row = checkpoint->step();
        if (!row || !*row || checkpoint->integer(0) != 0 || checkpoint->integer(1) != checkpoint->integer(2))
            return PageCopy::through_pager;
    }
    if (!doc.work_bytes) {
        store::OpenFile file(::open(doc.work_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (file.fd() < 0) return PageCopy::compact;
        doc.work_bytes.emplace(std::move(file));
    }
    const int from = doc.work_bytes->fd();
    struct stat st {};
    if (::fstat(from, &st) != 0 || st.st_size != *pages * *page_size) return PageCopy::compact;
    unsigned char header[100];
    if (::pread(from, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return PageCopy::compact;
    if (std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != header[19] || header[18] < 1 ||
        header[18] > 2)
        return PageCopy::compact;
    // The size in the header counts where its change counter matches the one it was written for.
    if (std::memcmp(header + 24, header + 92, 4) == 0 && big_endian(header + 28) != 0 &&
        big_endian(header + 28) != static_cast<std::uint64_t>(*pages))
        return PageCopy::compact;
    if (auto copied = copy_bytes(from, to, st.st_size); !copied) return Error(copied.error());
    if (auto header_set = set_rollback_form(to); !header_set) return Error(header_set.error());
    return PageCopy::copied;
}

}  // namespace

std::optional<store::FileStamp> stamp_path(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return stamp_of(st);
}

namespace {

// How many times a write over the file reads it again when another copy renamed over it meanwhile.
constexpr int kWriteAttempts = 8;

// A write over the campaign file: renamed, or left alone because the file changed since the write began.
struct Replaced {
    bool changed = false;
    store::FileStamp stamp;  // the new file's, once renamed
};

// A new file of the save's form at a temporary name beside `written`, made by `fill`, renamed over `written`
// only while `written` is still the file the write began with (`expected`: its stamp, or none for no file): the
// comparison and the rename happen under the hold of the campaign's lock file, so a copy that renames between
// another's comparison and rename is never dropped. `before_rename` learns the stamp the file is about to have.
enum class Writing { save, sendings };
Result<Replaced> write_over(Writing what, const fs::path& written, const std::optional<store::FileStamp>& expected,
                            bool ours, const std::function<Result<void>(SaveTemp&)>& fill,
                            const std::function<void(const store::FileStamp&)>& before_rename = {}) {
    const auto point = [what](const char* step) {
        base::test_point(std::string(what == Writing::save ? "save." : "sendings.") + step);
    };
    const fs::path folder = written.parent_path();
    auto temp = create_temp(folder, temp_prefix(written));
    if (!temp) return fail(temp.error());
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp->path, ec);
    };
    if (!base::valid_utf8(temp->path.string())) {
        drop_temp();
        return fail(unsupported_path());
    }
    if (auto filled = fill(*temp); !filled) {
        drop_temp();
        return fail(filled.error());
    }
    if (::fsync(temp->file.fd()) != 0) {
        int err = errno;
        drop_temp();
        return fail(i18n::say("Enregistrement impossible : {e}", {{"e", errno_text(err)}}));
    }
    point("filled");
    // A rename keeps the inode and the times: this is the stamp the file will have.
    const std::optional<store::FileStamp> coming = stamp_fd(temp->file.fd());
    if (!coming) {
        int err = errno;
        drop_temp();
        return fail(i18n::say("Enregistrement impossible : {e}", {{"e", errno_text(err)}}));
    }
    {
        auto hold = hold_lock_file(written, ours);
        if (!hold) {
            drop_temp();
            return fail(hold.error());
        }
        if (stamp_path(written) != expected) {
            drop_temp();
            return Replaced{true, {}};
        }
        if (before_rename) before_rename(*coming);
        point("before_rename");
        if (::rename(temp->path.c_str(), written.c_str()) != 0) {
            int err = errno;
            drop_temp();
            return fail(i18n::say("Enregistrement impossible (le fichier est peut-être ouvert dans un autre programme) : {e}",
                                  {{"e", errno_text(err)}}));
        }
    }
    point("renamed");
    temp->file = store::OpenFile();
    sync_folder(folder);
    remove_stale_temps(written);
    return Replaced{false, *coming};
}

// A snapshot of the work folder, removed with its files whichever way the step that made it ends.
struct Snapshot {
    UserFileCopy copy;
    ~Snapshot() {
        if (!copy.work.empty()) remove_work_files(copy.work);
    }
};

// The database at `from`, whole and in the rollback-journal form of a campaign file, written to `to`.
Result<void> copy_database(const fs::path& from, int to) {
    store::OpenFile file(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) return fail(errno_text(errno));
    if (auto copied = copy_bytes(file.fd(), to, st.st_size); !copied) return copied;
    return set_rollback_form(to);
}

// The sendings (and marks) of this copy that the file, read into `snapshot`, lacks: added to that reading and
// written over the file while it is still the one read. None when the file lacked nothing. `mine`: the file
// was as this copy last wrote or read it whole, and the sidecar learns the stamp it is about to have. `settled`:
// the copies left by ended processes whose sendings this copy took in and finished.
Result<std::optional<Replaced>> write_sendings_into(CampaignDoc& doc, const fs::path& written, const Snapshot& snapshot,
                                                    bool mine, const std::vector<std::string>& settled) {
    {
        // Written as this program writes a campaign: a file changed by another program might carry triggers.
        auto conn = store::open_campaign_connection(snapshot.copy.work);
        if (!conn) return fail(conn.error());
        if (auto objects = schema::check_objects(*conn); !objects) return fail(objects.error());
        store::CarrySides sides{.from_owners = settled};
        sides.from_owners.push_back(store::owner_of(doc.work_path));
        auto carried = store::carry_sendings(*conn, doc.work_path, sides);
        if (!carried) return fail(carried.error());
        if (carried->changes == 0) return std::optional<Replaced>();
        // Whatever its log's form, the copy is then one file.
        if (auto settled = conn->exec("PRAGMA journal_mode = DELETE"); !settled) return fail(settled.error());
    }
    auto replaced = write_over(
        Writing::sendings, written, snapshot.copy.stamp, doc.lock_path.has_value(),
        [&](SaveTemp& temp) { return copy_database(snapshot.copy.work, temp.file.fd()); },
        [&](const store::FileStamp& coming) {
            if (!mine) return;
            if (auto fresh = write_sidecar(doc.work_path, doc.path, coming, doc.disk_stamp)) doc.sidecar = std::move(*fresh);
        });
    if (!replaced) {
        // The sidecar may already name the stamp of a rename that did not happen.
        if (mine) rewrite_sidecar(doc);
        return fail(replaced.error());
    }
    return std::optional<Replaced>(*replaced);
}

void note_untold(CampaignDoc& doc, const store::Carried& carried) {
    doc.untold.reached += carried.reached;
    doc.untold.pending += carried.pending;
    doc.untold.marked += carried.marked;
}


// Why the sendings could not be exchanged with the file.
struct FileTrouble {
    enum Kind { gone, unreadable, unwritable } kind;
    std::string detail;
};
struct Exchanged {
    bool stopped = false;  // the taking in made recipients count as sent, and nothing was written
    bool wrote = false;
};

// The file's sendings taken in, then this copy's written into it, the file read again whenever another copy
// renamed over it in between: what this copy wrote is never written over a file it has not taken in.
std::expected<Exchanged, FileTrouble> exchange_sendings(CampaignDoc& doc, bool stop_when_taken_in,
                                                       const std::vector<std::string>& settled = {}) {
    const fs::path written = through_links(*doc.path);
    std::string last;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (!stamp_path(written)) return std::unexpected(FileTrouble{FileTrouble::gone, {}});
        auto copy = copy_user_file(doc.work_path.parent_path(), written, false);
        if (!copy) {
            if (!stamp_path(written)) return std::unexpected(FileTrouble{FileTrouble::gone, {}});
            return std::unexpected(FileTrouble{FileTrouble::unreadable, copy.error()});
        }
        Snapshot snapshot{std::move(*copy)};
        const auto& stamp = snapshot.copy.stamp;
        if (stamp != doc.disk_stamp && stamp != doc.seen_stamp) {
            auto carried = store::carry_sendings(doc, snapshot.copy.work, {.from_file = true});
            if (!carried) return std::unexpected(FileTrouble{FileTrouble::unreadable, carried.error()});
            note_untold(doc, *carried);
            doc.seen_stamp = stamp;
            if (stop_when_taken_in && carried->recipients() > 0) return Exchanged{true, false};
        }
        const bool mine = doc.disk_stamp.has_value() && stamp == doc.disk_stamp;
        auto wrote = write_sendings_into(doc, written, snapshot, mine, settled);
        if (!wrote) return std::unexpected(FileTrouble{FileTrouble::unwritable, wrote.error()});
        if (!*wrote) return Exchanged{};
        if ((*wrote)->changed) continue;
        if (mine)
            doc.disk_stamp = (*wrote)->stamp;
        else
            doc.seen_stamp = (*wrote)->stamp;
        return Exchanged{false, true};
    }
    return std::unexpected(FileTrouble{FileTrouble::unwritable, i18n::say("le fichier change sans cesse")});
}

// A copy of this file that a process left as it ended may hold a send whose outcome, or whose start, the file
// never learned: it is taken in and finished as that copy's own opening would finish it, then written into the
// file, so that its recipients are sent to again neither from here nor from another copy. The copy itself
// stays as it was left, for its recovery.
void take_in_orphan_sends(CampaignDoc& doc) {
    const auto orphans = orphans_with_sends(doc.work_path.parent_path(), *doc.path);
    if (orphans.empty()) return;
    std::vector<std::string> settled;
    for (const auto& orphan : orphans) {
        const std::string owner = store::owner_of(orphan.copy);
        if (!store::carry_sendings(doc, orphan.copy, {.from_owners = {owner}})) continue;
        if (!store::finish_abandoned_sendings(doc, owner)) continue;
        settled.push_back(owner);
        doc.untold.recovered += orphan.recipients;
    }
    if (settled.empty()) return;
    // The copy is then the file with that outcome: once the file has it too, nothing is left to save. The
    // recipients' marks leave the log an entry to settle, which would move the change count past the saved point.
    const bool log_settled = undo::commit_step(doc).has_value();
    auto exchanged = exchange_sendings(doc, false, settled);
    if (exchanged && exchanged->wrote && log_settled) store::mark_saved(doc);
    if (!exchanged) doc.untold.recovered_in_file = false;
    if (auto held = store::held_by_other_copies(doc)) doc.untold.pending = *held;
}

std::string file_trouble_text(const CampaignDoc& doc, const FileTrouble& trouble, bool before_send) {
    const std::string name = doc.path->string();
    switch (trouble.kind) {
    case FileTrouble::gone:
        return before_send ? i18n::say("Le fichier « {name} » est introuvable : il a peut-être été renommé ou déplacé. "
                                       "Rien n'est parti, car l'envoi ne pourrait pas y être enregistré. Ouvrez le "
                                       "fichier là où il se trouve maintenant, ou enregistrez la campagne ailleurs "
                                       "(« Enregistrer sous »), puis relancez l'envoi.",
                                       {{"name", name}})
                           : i18n::say("Le fichier « {name} » est introuvable : il a peut-être été renommé ou déplacé, et "
                                       "le résultat de l'envoi n'a pas pu y être enregistré. Ouvrez le fichier là où il "
                                       "se trouve maintenant, ou enregistrez la campagne ailleurs (« Enregistrer sous ») "
                                       "pour garder son historique.",
                                       {{"name", name}});
    case FileTrouble::unreadable:
        return before_send ? i18n::say("Le fichier « {name} » ne peut pas être lu ({e}) : rien n'est parti, car l'envoi ne "
                                       "pourrait pas y être enregistré ni tenir compte de ceux des autres copies de la "
                                       "campagne. Vérifiez vos droits sur ce fichier, ou enregistrez la campagne ailleurs "
                                       "(« Enregistrer sous »), puis relancez l'envoi.",
                                       {{"name", name}, {"e", trouble.detail}})
                           : i18n::say("Le fichier « {name} » ne peut pas être lu ({e}) : le résultat de l'envoi n'a pas pu "
                                       "y être enregistré. Vérifiez vos droits sur ce fichier, ou enregistrez la campagne "
                                       "ailleurs (« Enregistrer sous ») pour garder son historique.",
                                       {{"name", name}, {"e", trouble.detail}});
    case FileTrouble::unwritable:
        break;
    }
    return before_send ? i18n::say("L'envoi ne peut pas être enregistré dans « {name} » ({e}) : rien n'est parti. Vérifiez "
                                   "vos droits sur ce fichier et sur son dossier, ou enregistrez la campagne ailleurs "
                                   "(« Enregistrer sous »), puis relancez l'envoi.",
                                   {{"name", name}, {"e", trouble.detail}})
                       : i18n::say("Le résultat de l'envoi n'a pas pu être enregistré dans « {name} » ({e}). Vérifiez vos "
                                   "droits sur ce fichier et sur son dossier, ou enregistrez la campagne ailleurs "
                                   "(« Enregistrer sous ») pour garder son historique.",
                                   {{"name", name}, {"e", trouble.detail}});
}

// The stamp a save may replace: the file as this copy knows it, or, once another copy or program changed it,
// the file as it now is with its sendings carried into the campaign first, whatever the answer, so that no
// recipient they reached is sent to again from here or from the file. Asked, it refuses instead, once the
// sendings of this copy have reached the file on their own, so that declining to replace the rest never keeps
// them from it. A copy that does not know the file's state (one recovered from a sidecar without a stamp)
// carries without asking. No stamp: there is no file.
Result<std::optional<store::FileStamp>> reconcile(CampaignDoc& doc, const fs::path& written, WhenChanged when_changed) {
    const bool asking = doc.disk_stamp.has_value() && when_changed == WhenChanged::ask;
    const auto now = stamp_path(written);
    if (!now) return std::optional<store::FileStamp>();
    if (doc.disk_stamp && *now == *doc.disk_stamp) return now;
    if (!asking) {
        auto copy = copy_user_file(doc.work_path.parent_path(), written, false);
        // An unreadable file has nothing to carry; replacing it is still the user's call.
        if (!copy) return now;
        Snapshot snapshot{std::move(*copy)};
        if (snapshot.copy.stamp != doc.seen_stamp) {
            auto carried = store::carry_sendings(doc, snapshot.copy.work, {.from_file = true});
            if (!carried) return fail(carried.error());
            note_untold(doc, *carried);
            doc.seen_stamp = snapshot.copy.stamp;
        }
        return snapshot.copy.stamp ? snapshot.copy.stamp : now;
    }
    // A file that cannot take the sendings now is asked about all the same: replacing it would meet the same fault.
    auto exchanged = exchange_sendings(doc, false);
    std::string sentence = i18n::say("« {name} » a été modifié depuis son ouverture ou son dernier enregistrement ici, "
                                     "par une autre copie de la campagne ou un autre programme.",
                                     {{"name", written.filename().string()}});
    if (exchanged && (exchanged->wrote || store::holds_own_sendings(doc).value_or(false)))
        sentence += " " + i18n::say("Les envois faits depuis cette copie y sont déjà enregistrés.");
    return fail(std::string(kChangedOnDisk) + sentence);
}

}  // namespace

std::optional<std::string> changed_on_disk(const std::string& error) {
    if (!error.starts_with(kChangedOnDisk)) return std::nullopt;
    return error.substr(kChangedOnDisk.size());
}

Result<store::Carried> take_in_file_sendings(CampaignDoc& doc) {
    if (!doc.path) return store::Carried{};
    // A save writes the file a link names.
    const fs::path written = through_links(*doc.path);
    const auto now = stamp_path(written);
    if (!now || doc.disk_stamp == now || doc.seen_stamp == now) return store::Carried{};
    auto copy = copy_user_file(doc.work_path.parent_path(), written, false);
    // A file that cannot be read has no sendings to give; it is not read again until it changes. A send checks it
    // again before it posts anything, and does not start.
    if (!copy) {
        doc.seen_stamp = now;
        return store::Carried{};
    }
    Snapshot snapshot{std::move(*copy)};
    auto carried = store::carry_sendings(doc, snapshot.copy.work, {.from_file = true});
    if (!carried) return fail(carried.error());
    doc.seen_stamp = snapshot.copy.stamp ? snapshot.copy.stamp : now;
    note_untold(doc, *carried);
    return *carried;
}

namespace {
Result<bool> write_whole(CampaignDoc& doc, const fs::path& written, const fs::path& target,
                         const std::optional<store::FileStamp>& expected, bool own_file);
}  // namespace

Result<void> write_send_intent(CampaignDoc& doc, bool only_sendings_unsaved) {
    if (!doc.path) return {};
    // The file as this copy last wrote it, and nothing unsaved but the send's rows: the campaign written whole is
    // the file with them, one write as a save is. Otherwise, or should another copy write the file meanwhile,
    // the sendings go on their own, after what the file holds is taken in.
    const fs::path written = through_links(*doc.path);
    if (only_sendings_unsaved && doc.disk_stamp && stamp_path(written) == doc.disk_stamp) {
        auto settled = undo::commit_step(doc);
        if (!settled) return fail(file_trouble_text(doc, {FileTrouble::unwritable, settled.error()}, true));
        auto wrote = write_whole(doc, written, *doc.path, doc.disk_stamp, true);
        if (!wrote) return fail(file_trouble_text(doc, {FileTrouble::unwritable, wrote.error()}, true));
        if (*wrote) return {};
    }
    auto exchanged = exchange_sendings(doc, true);
    if (!exchanged) return fail(file_trouble_text(doc, exchanged.error(), true));
    if (exchanged->stopped)
        return fail(take_in_notice(doc).value_or("") + " " +
                    i18n::say("Rien n'est parti : vérifiez la sélection, puis relancez l'envoi."));
    return {};
}

Result<void> check_file_before_send(CampaignDoc& doc) {
    if (!doc.path) return {};
    if (stamp_path(through_links(*doc.path))) return {};
    return fail(file_trouble_text(doc, FileTrouble{FileTrouble::gone, {}}, true));
}

Result<bool> write_sendings(CampaignDoc& doc) {
    if (!doc.path) return false;
    auto exchanged = exchange_sendings(doc, false);
    if (!exchanged) return fail(file_trouble_text(doc, exchanged.error(), false));
    return true;
}

std::optional<std::string> take_in_notice(CampaignDoc& doc) {
    const store::CampaignDoc::Untold untold = std::exchange(doc.untold, {});
    std::string out;
    auto add = [&](std::string sentence) { out += (out.empty() ? "" : " ") + sentence; };
    auto singular = [](std::int64_t n) { return i18n::english() ? n == 1 : n < 2; };
    if (const std::int64_t n = untold.reached; n > 0)
        add(i18n::say(singular(n) ? "Une autre copie de la campagne a envoyé depuis son ouverture ici : {n} destinataire, "
                                    "repris de son fichier, compte désormais comme déjà envoyé et ne recevra pas le SMS "
                                    "deux fois."
                                  : "Une autre copie de la campagne a envoyé depuis son ouverture ici : {n} destinataires, "
                                    "repris de son fichier, comptent désormais comme déjà envoyés et ne recevront pas le "
                                    "SMS deux fois.",
                      {{"n", i18n::format_count(n)}}));
    if (const std::int64_t n = untold.pending; n > 0)
        add(i18n::say(singular(n) ? "Une autre copie de la campagne envoie en ce moment, ou s'est arrêtée pendant un envoi : "
                                    "{n} destinataire qu'elle a pu atteindre compte comme déjà envoyé tant que le résultat "
                                    "de cet envoi n'est pas enregistré dans le fichier, pour ne pas recevoir le SMS deux "
                                    "fois. Vérifiez l'historique des envois ; « Marquer… » permet de l'envoyer à nouveau."
                                  : "Une autre copie de la campagne envoie en ce moment, ou s'est arrêtée pendant un envoi : "
                                    "{n} destinataires qu'elle a pu atteindre comptent comme déjà envoyés tant que le "
                                    "résultat de cet envoi n'est pas enregistré dans le fichier, pour ne pas recevoir le "
                                    "SMS deux fois. Vérifiez l'historique des envois ; « Marquer… » permet de les envoyer "
                                    "à nouveau.",
                      {{"n", i18n::format_count(n)}}));
    if (const std::int64_t n = untold.marked; n > 0)
        add(i18n::say(singular(n) ? "Une autre copie de la campagne a marqué {n} destinataire « envoyé » : il compte "
                                    "désormais comme déjà envoyé ici aussi."
                                  : "Une autre copie de la campagne a marqué {n} destinataires « envoyé » : ils comptent "
                                    "désormais comme déjà envoyés ici aussi.",
                      {{"n", i18n::format_count(n)}}));
    if (const std::int64_t n = untold.recovered; n > 0) {
        add(i18n::say(untold.recovered_in_file
                          ? "Tolvix s'était arrêté pendant un envoi de cette campagne : la copie de travail qu'il avait "
                            "laissée en garde le résultat, repris ici et enregistré dans le fichier."
                          : "Tolvix s'était arrêté pendant un envoi de cette campagne : la copie de travail qu'il avait "
                            "laissée en garde le résultat, repris ici mais pas encore dans le fichier, qui n'a pas pu "
                            "l'enregistrer : enregistrez la campagne."));
        add(i18n::say(singular(n) ? "{n} destinataire atteint ou peut-être atteint compte comme déjà envoyé et ne recevra "
                                    "pas le SMS deux fois."
                                  : "{n} destinataires atteints ou peut-être atteints comptent comme déjà envoyés et ne "
                                    "recevront pas le SMS deux fois.",
                      {{"n", i18n::format_count(n)}}));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// The whole campaign written over `written` while it still has the stamp `expected`; false when it did not.
Result<bool> write_whole(CampaignDoc& doc, const fs::path& written, const fs::path& target,
                         const std::optional<store::FileStamp>& expected, bool own_file) {
    auto replaced = write_over(
        Writing::save, written, expected, own_file && doc.lock_path.has_value(),
        [&](SaveTemp& temp) -> Result<void> {
            auto copy = copy_work_pages(doc, temp.file.fd());
            if (!copy) return fail(i18n::say("Enregistrement impossible : {e}", {{"e", copy.error()}}));
            switch (*copy) {
            case PageCopy::copied: return {};
            case PageCopy::compact: return store::vacuum_into(doc, temp.path);
            case PageCopy::through_pager: break;
            }
            if (auto copied = copy_through_pager(doc, temp.path); !copied)
                return fail(i18n::say("Enregistrement impossible : {e}", {{"e", copied.error()}}));
            if (auto header_set = set_rollback_form(temp.file.fd()); !header_set)
                return fail(i18n::say("Enregistrement impossible : {e}", {{"e", header_set.error()}}));
            return {};
        },
        [&](const store::FileStamp& coming) {
            // Replaced, not reset first: in between another process would take the live copy for an orphan.
            if (auto fresh = write_sidecar(doc.work_path, target, coming, expected)) doc.sidecar = std::move(*fresh);
        });
    if (!replaced) {
        // The sidecar may already name the file and the stamp of a rename that did not happen.
        rewrite_sidecar(doc);
        return fail(replaced.error());
    }
    if (replaced->changed) return false;
    doc.disk_stamp = replaced->stamp;
    doc.seen_stamp.reset();
    if (!own_file) {
        release_lock(doc);
        doc.lock_path = take_lock(target).lock_path;
        doc.path = target;
    }
    store::mark_saved(doc);
    doc.modified_mark = false;
    return true;
}

}  // namespace

Result<void> save_document(CampaignDoc& doc, const std::optional<fs::path>& given, WhenChanged when_changed) {
    std::optional<fs::path> chosen = given ? given : doc.path;
    if (!chosen) return fail(i18n::say("Choisissez où enregistrer la campagne."));
    if (holds_nul(*chosen)) return fail(unsupported_path());
    // Settling the log moves the change count: done after the saved point, it would mark the campaign modified.
    if (auto settled = undo::commit_step(doc); !settled) return settled;
    fs::path target = with_campaign_extension(*chosen);
    fs::path written = through_links(target);
    const bool own_file = doc.path && same_file(*doc.path, target);
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        std::optional<store::FileStamp> expected;
        if (own_file) {
            auto kept = reconcile(doc, written, when_changed);
            if (!kept) return fail(kept.error());
            expected = *kept;
        } else {
            // The save dialog asked about replacing whatever is there now.
            expected = stamp_path(written);
        }
        auto wrote = write_whole(doc, written, target, expected, own_file);
        if (!wrote) return fail(wrote.error());
        if (*wrote) return {};
    }
    return fail(i18n::say("Enregistrement impossible : « {name} » change sans cesse, une autre copie de la campagne "
                          "l'enregistre en même temps.",
                          {{"name", written.filename().string()}}));
}

Result<std::pair<CampaignDoc, bool>> save_as_new_campaign(CampaignDoc& doc, const fs::path& work_folder,
                                                           const fs::path& target) {
    auto copy = copy_document(work_folder, doc);
    if (!copy) return fail(copy.error());
    auto had_sendings = store::reset_as_new_campaign(*copy);
    if (!had_sendings) {
        close_document(std::move(*copy));
        return fail(had_sendings.error());
    }
    if (auto saved = save_document(*copy, target); !saved) {
        close_document(std::move(*copy));
        return fail(saved.error());
    }
    return std::pair<CampaignDoc, bool>{std::move(*copy), *had_sendings};
}

void release_lock(CampaignDoc& doc) {
    auto lock = std::exchange(doc.lock_path, std::nullopt);
    if (lock) release_lock(*lock);
}

void close_document(CampaignDoc doc) {
    release_lock(doc);
    doc.conn = sqlite::Connection();
    doc.sidecar.reset();
    remove_work_files(doc.work_path);
}

void close_document_keep_lock(CampaignDoc doc) {
    doc.lock_path.reset();
    close_document(std::move(doc));
}

namespace {

void append_stamp(std::string& out, std::string_view key, const store::FileStamp& stamp) {
    out += ",\"" + std::string(key) + "\":{\"device\":" + std::to_string(stamp.device) + ",\"inode\":" +
           std::to_string(stamp.inode) + ",\"size\":" + std::to_string(stamp.size) + ",\"mtimeNs\":" +
           std::to_string(stamp.mtime_ns) + "}";
}

}  // namespace

std::optional<std::string> sidecar_json(const std::optional<fs::path>& campaign, unsigned pid,
                                        const std::optional<store::FileStamp>& stamp,
                                        const std::optional<store::FileStamp>& previous) {
    std::string out = "{\"source\":";
    if (campaign) {
        std::string text = campaign->string();
        if (!base::valid_utf8(text)) return std::nullopt;
        append_json_string(out, text);
    } else {
        out += "null";
    }
    out += ",\"pid\":" + std::to_string(pid);
    if (stamp) append_stamp(out, "stamp", *stamp);
    if (previous && previous != stamp) append_stamp(out, "previous", *previous);
    out += "}";
    return out;
}

std::string making_sidecar_json(unsigned pid) {
    return "{\"source\":null,\"pid\":" + std::to_string(pid) + ",\"making\":true}";
}

std::optional<store::OpenFile> write_sidecar(const fs::path& work_path, const std::optional<fs::path>& campaign,
                                             const std::optional<store::FileStamp>& stamp,
                                             const std::optional<store::FileStamp>& previous) {
    // Written whole under a new name and renamed over the old one: a process killed while it writes must leave
    // the sidecar it had, since a copy whose sidecar cannot be read is never offered back, and a later opening
    // of the file would then send again to whom that copy reached.
    fs::path side = with_suffix(work_path, ".json");
    fs::path fresh = with_suffix(work_path, ".json.new");
    int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    store::OpenFile file(fd);
    // flock belongs to the open file, not the process: the recovery listing in this same process sees it. Taken
    // before the rename, so the name never shows an unlocked sidecar of a live copy.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (auto json = sidecar_json(campaign, static_cast<unsigned>(::getpid()), stamp, previous)) {
        if (!write_all(fd, *json) || ::fdatasync(fd) != 0) {
            ::unlink(fresh.c_str());
            return std::nullopt;
        }
    }
    if (::rename(fresh.c_str(), side.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return std::nullopt;
    }
    return file;
}

void rewrite_sidecar(CampaignDoc& doc) {
    // The old descriptor, and its lock, go only once the new sidecar holds the name; on failure the old one stays.
    if (auto fresh = write_sidecar(doc.work_path, doc.path, doc.disk_stamp)) doc.sidecar = std::move(*fresh);
}

void remove_database_files(const fs::path& work_path) {
    if (work_path.empty()) return;
    for (std::string_view ext : {".db", ".db-wal", ".db-shm", ".db-journal"}) {
        std::error_code ec;
        fs::remove(with_suffix(work_path, ext), ec);
    }
}

void remove_work_files(const fs::path& work_path) {
    if (work_path.empty()) return;
    for (std::string_view ext : {".db", ".db-wal", ".db-shm", ".db-journal", ".json", ".json.new"}) {
        std::error_code ec;
        fs::remove(with_suffix(work_path, ext), ec);
    }
}

std::string display_name(const CampaignDoc& doc) {
    const std::optional<fs::path>& taken = doc.path ? doc.path : doc.suggested_path;
    if (taken && taken->has_filename()) return taken->filename().string();
    return i18n::say("Sans titre.{ext}", {{"ext", "tolvix"}});
}

fs::path with_campaign_extension(const fs::path& path) {
    if (!path.has_filename() || has_extension(path)) return path;
    fs::path out = path;
    out += ".tolvix";
    return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return fs::absolute(through_links(a), ec).lexically_normal() == fs::absolute(through_links(b), ec).lexically_normal();
}

std::string work_path_text(const CampaignDoc& doc) { return doc.work_path.string(); }

}  // namespace tolvix::files
