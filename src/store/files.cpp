/*
 * Takes a campaign through its life on disk. Opening, creating or copying one makes a work
 * database under a fresh name in the work folder, has the store open it, then attaches a locked
 * sidecar naming the campaign file it came from. Edits stay in that work copy until save_document
 * writes a complete new file beside the target and renames it into place. Closing gives up the
 * lock and deletes the work files, and a failure on the way to an open document deletes them too.
 */
#include "store/files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "store/connection.h"
#include "store/loading.h"
#include "store/lock_file.h"
#include "store/new_campaign.h"
#include "store/schema.h"
#include "store/token.h"
#include "store/undo.h"

namespace tolvix::files {
namespace {

namespace fs = std::filesystem;

// Typography is fixed on the translated template before the values go in, so file names and system
// messages are inserted untouched.
std::string message(std::string_view templ, std::initializer_list<i18n::Placeholder> values = {}) {
    auto fixed = i18n::fix_typography(i18n::tr(templ));
    return i18n::fill_placeholders(fixed.view(), values);
}

std::string errno_text(int err) { return std::system_category().message(err); }

bool has_extension(const fs::path& path) {
    // The search starts at index 1, so a leading dot does not count: ".notes" has no extension,
    // "notes.txt" has one.
    std::string name = path.filename().string();
    if (name == "." || name == "..") return false;
    return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

fs::path with_suffix(const fs::path& work_path, std::string_view extension) {
    fs::path p = work_path;
    // The suffix replaces ".db" and is not added to it: "x.db" gives "x.db-wal" or "x.json".
    p.replace_extension(extension);
    return p;
}

// The rename only reaches the disk once the folder's entry does.
void sync_folder(const fs::path& folder) {
    // A target given as a bare file name has an empty parent, which stands for the current folder.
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

CampaignDoc with_file_half(CampaignDoc doc, const fs::path& work_path, const std::optional<fs::path>& campaign) {
    doc.work_path = work_path;
    doc.sidecar = write_sidecar(work_path, campaign);
    return doc;
}

}  // namespace

Result<sqlite::Connection> open_connection(const fs::path& path, int flags) {
    return sqlite::Connection::open(path.string(), flags);
}

Result<void> vacuum_into(sqlite::Connection& conn, const std::string& destination) {
    // SQLite refuses this inside an open transaction, or when the destination already exists and
    // is not empty; callers therefore pass a name with a fresh token.
    auto stmt = conn.prepare("VACUUM INTO ?1");
    if (!stmt) return Error(stmt.error());
    if (auto bound = stmt->bind(1, destination); !bound) return bound;
    return stmt->run();
}

Result<fs::path> work_copy_path(const fs::path& work_folder) {
    std::error_code ec;
    fs::create_directories(work_folder, ec);
    if (ec) return fail(message("Dossier de travail inaccessible : {e}", {{"e", ec.message()}}));
    // Only the folder is created; the path returned names a file that does not exist yet.
    return work_folder / (store::new_token() + ".db");
}

Result<CampaignDoc> new_document(const fs::path& work_folder) {
    auto work = work_copy_path(work_folder);
    if (!work) return fail(work.error());
    std::vector<std::string> columns{i18n::tr_ctx("colonne", "Nom"),
                                     std::string(i18n::fix_typography(i18n::tr("Prénom")).view())};
    auto doc = store::create_document(*work, columns);
    if (!doc) {
        remove_work_files(*work);
        return fail(doc.error());
    }
    // doc.path stays unset, so the first save must be given a target.
    return with_file_half(std::move(*doc), *work, std::nullopt);
}

Result<CampaignDoc> open_document(const fs::path& work_folder, const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return fail(message("Le fichier « {name} » est introuvable.", {{"name", path.string()}}));
    fs::path work;
    {
        // The format is checked before any copy is made, so a refused file leaves nothing in the
        // work folder. The block ends the source connection before the work copy is opened.
        auto source = open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!source) return fail(message("Ouverture impossible : {e}", {{"e", source.error()}}));
        if (auto format = schema::check_format(*source); !format) return fail(format.error());
        auto made = work_copy_path(work_folder);
        if (!made) return fail(made.error());
        work = *made;
        if (auto copied = vacuum_into(*source, work.string()); !copied) {
            remove_work_files(work);
            return fail(message("Lecture du fichier impossible : {e}", {{"e", copied.error()}}));
        }
    }
    auto doc = store::open_document(work);
    // A work copy without a sidecar would never be offered for recovery: it goes at once.
    if (!doc) {
        remove_work_files(work);
        return fail(doc.error());
    }
    CampaignDoc opened = with_file_half(std::move(*doc), work, path);
    // A warning from take_lock does not stop the opening; it is kept on the document for the
    // caller.
    auto lock = take_lock(path);
    opened.path = path;
    opened.lock_path = lock.lock_path;
    opened.lock_warning = lock.warning;
    return opened;
}

Result<CampaignDoc> copy_document(const fs::path& work_folder, CampaignDoc& doc) {
    auto work = work_copy_path(work_folder);
    if (!work) return fail(work.error());
    // The copy is taken from the live connection, so it includes edits not yet saved to the
    // campaign file.
    if (auto copied = vacuum_into(doc.conn, work->string()); !copied) {
        remove_work_files(*work);
        return fail(message("Copie de la campagne impossible : {e}", {{"e", copied.error()}}));
    }
    auto copy = store::open_document(*work);
    if (!copy) {
        remove_work_files(*work);
        return fail(copy.error());
    }
    return with_file_half(std::move(*copy), *work, std::nullopt);
}

Result<void> save_document(CampaignDoc& doc, const std::optional<fs::path>& given) {
    std::optional<fs::path> chosen = given ? given : doc.path;
    if (!chosen) return fail(message("Choisissez où enregistrer la campagne."));
    // Settling the log moves the change count: done after the saved point, it would mark the campaign modified.
    if (auto settled = undo::commit_step(doc); !settled) return settled;
    fs::path target = with_campaign_extension(*chosen);
    fs::path folder = target.parent_path();
    // The temporary file sits in the target's folder because a rename cannot cross file systems.
    // For "a.tolvix" it is ".a.tolvix.", the token, then ".tmp".
    fs::path temp = folder / ("." + target.filename().string() + "." + store::new_token() + ".tmp");
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    if (auto written = store::vacuum_into(doc, temp); !written) {
        drop_temp();
        return fail(written.error());
    }
    // The contents must reach the disk before the rename gives them the campaign's name; otherwise
    // a power cut could leave that name on an incomplete file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // errno is copied first because the close and the removal may overwrite it.
        int err = errno;
        if (fd >= 0) ::close(fd);
        drop_temp();
        return fail(message("Enregistrement impossible : {e}", {{"e", errno_text(err)}}));
    }
    ::close(fd);
    // The rename replaces an existing target in one step, so any failure up to here leaves the
    // previous save as it was.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        drop_temp();
        return fail(message("Enregistrement impossible (le fichier est peut-être ouvert dans un autre programme) : {e}",
                            {{"e", errno_text(err)}}));
    }
    sync_folder(folder);
    // On a first save, or a save to another file, the lock and the sidecar move to the new target.
    // The old sidecar is closed before the new one is written: both are the same file, and its
    // flock would make the new non-blocking request fail.
    if (!doc.path || !same_file(*doc.path, target)) {
        release_lock(doc);
        doc.lock_path = take_lock(target).lock_path;
        doc.path = target;
        doc.sidecar.reset();
        doc.sidecar = write_sidecar(doc.work_path, target);
    }
    // Reached only after the rename, so a failed save leaves the campaign modified. Both the saved
    // count and the mark must be reset, as is_modified looks at either.
    store::mark_saved(doc);
    doc.modified_mark = false;
    return {};
}

Result<std::pair<CampaignDoc, bool>> save_as_new_campaign(CampaignDoc& doc, const fs::path& work_folder,
                                                           const fs::path& target) {
    // All the work is done on a copy, so the document passed in keeps its contents, path and lock.
    // Each later failure closes the copy, which removes its work files. The flag returned is the
    // answer of reset_as_new_campaign.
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
    // The field is emptied before the release, so a second call does nothing.
    auto lock = std::exchange(doc.lock_path, std::nullopt);
    if (lock) release_lock(*lock);
}

void close_document(CampaignDoc doc) {
    release_lock(doc);
    // The connection and the sidecar are let go before their files are deleted.
    doc.conn = sqlite::Connection();
    doc.sidecar.reset();
    remove_work_files(doc.work_path);
}

void close_document_keep_lock(CampaignDoc doc) {
    // With lock_path cleared, close_document finds no lock to release and the one on the campaign
    // file stays.
    doc.lock_path.reset();
    close_document(std::move(doc));
}

std::optional<std::string> sidecar_json(const std::optional<fs::path>& campaign, unsigned pid) {
    std::string out = "{\"source\":";
    if (campaign) {
        std::string text = campaign->string();
        // JSON text must be UTF-8, so another path gives no JSON at all, and write_sidecar then
        // leaves the file empty. Without a campaign and with pid 42 the result is
        // {"source":null,"pid":42}.
        if (!base::valid_utf8(text)) return std::nullopt;
        append_json_string(out, text);
    } else {
        out += "null";
    }
    out += ",\"pid\":" + std::to_string(pid) + "}";
    return out;
}

std::optional<store::OpenFile> write_sidecar(const fs::path& work_path, const std::optional<fs::path>& campaign) {
    fs::path side = with_suffix(work_path, ".json");
    int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    // The descriptor now belongs to this object, and the lock lasts as long as it does: the caller
    // must keep the returned value while the document is open.
    store::OpenFile file(fd);
    // flock belongs to the open file, not the process: the recovery listing in this same process sees it.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    (void)::ftruncate(fd, 0);
    (void)::lseek(fd, 0, SEEK_SET);
    if (auto json = sidecar_json(campaign, static_cast<unsigned>(::getpid()))) {
        (void)!::write(fd, json->data(), json->size());
    }
    return file;
}

void remove_work_files(const fs::path& work_path) {
    // An empty path would otherwise become ".db" or ".json" in the current folder.
    if (work_path.empty()) return;
    for (std::string_view ext : {".db", ".db-wal", ".db-shm", ".json"}) {
        std::error_code ec;
        fs::remove(with_suffix(work_path, ext), ec);
    }
}

std::string display_name(const CampaignDoc& doc) {
    const std::optional<fs::path>& taken = doc.path ? doc.path : doc.suggested_path;
    if (taken && taken->has_filename()) return taken->filename().string();
    return message("Sans titre.{ext}", {{"ext", "tolvix"}});
}

fs::path with_campaign_extension(const fs::path& path) {
    if (!path.has_filename() || has_extension(path)) return path;
    // The extension is appended to the name: "lettre" becomes "lettre.tolvix", while "lettre.db"
    // was returned unchanged above.
    fs::path out = path;
    out += ".tolvix";
    return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Two existing paths are compared as files, so a link and its target count as the same.
    // Otherwise the normalized absolute paths decide: "/a/b/../c" equals "/a/c".
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

std::string work_path_text(const CampaignDoc& doc) { return doc.work_path.string(); }

}  // namespace tolvix::files
