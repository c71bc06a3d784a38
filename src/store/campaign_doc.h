// The open campaign: its connection, work copy, lock file, undo stacks and view state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/document.h"
#include "records/view.h"
#include "store/import_staged/staged_rows.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::store {

// A setting's stored text before and after a step; none: the setting is absent.
struct SettingChange {
    std::string key;
    std::optional<std::string> before, after;
};

struct UndoStep {
    std::string label;
    std::int64_t from_seq = 0;
    std::int64_t to_seq = 0;
    // The user columns the step created, as they were when it was recorded or last undone: undo drops them once
    // the rows are replayed, redo makes them again first.
    std::vector<ColumnRec> columns;
    // The settings the step changed (the linked source), given back with its rows.
    std::vector<SettingChange> settings;
};

// An open file descriptor that closes with its owner (the sidecar, held open with its lock).
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Which file a path named, and in what state: another save renames a new file over it, a program that writes
// in place moves its size or time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// A loaded campaign without a saved sort shows its rows unsorted, with the direction descending.
inline ViewSpec loaded_view() {
    ViewSpec view;
    view.sortAsc = false;
    return view;
}

struct CampaignDoc {
    // The store's half, built when the database is loaded.
    ViewSpec view = loaded_view();
    std::optional<std::size_t> saved_depth;
    std::vector<UndoStep> undo_steps;
    std::vector<UndoStep> redo_steps;
    std::optional<std::string> pending_label;
    // What the step being recorded changed besides rows: the columns it created, and the settings as they were
    // before its first change of each.
    std::vector<std::int64_t> pending_columns;
    std::vector<SettingChange> pending_settings;
    std::int64_t last_seq = 0;
    std::vector<std::int64_t> view_row_ids;
    // The work copy open for reading by the saves that copy its bytes, held as long as the connection: closing
    // a descriptor of the file would drop the locks SQLite holds on it.
    std::optional<OpenFile> work_bytes;
    sqlite::Connection conn;
    std::int64_t saved_changes = 0;
    // The file half.
    std::optional<OpenFile> sidecar;
    std::filesystem::path work_path;
    std::optional<std::filesystem::path> path;
    std::optional<std::filesystem::path> lock_path;
    std::optional<std::string> lock_warning;
    std::optional<std::filesystem::path> suggested_path;
    // The campaign file as this copy last read or wrote it; a save finds out from it whether another copy or
    // another program has replaced the file since.
    std::optional<FileStamp> disk_stamp;
    // The file as this copy last took in its sendings (or wrote its own into it) without replacing the rest:
    // it differs from disk_stamp, since the rest of the file is another copy's.
    std::optional<FileStamp> seen_stamp;
    // The recipients that what was taken in from the file made count as sent, of which the user is not told yet:
    // reached by another copy's finished sendings, held by its sendings still pending, marked « envoyé » there;
    // reached or maybe reached by sends of a copy left by a process that ended, taken in as the file opened.
    struct Untold {
        std::int64_t reached = 0;
        std::int64_t pending = 0;
        std::int64_t marked = 0;
        std::int64_t recovered = 0;
        bool recovered_in_file = true;  // the file took in what was recovered
    };
    Untold untold;
    // The rows of the last staging operation, and that operation's name and arguments as the page sent them.
    std::optional<import::StagedRows> staged_rows;
    std::optional<std::pair<std::string, records::Json>> pending_stage;
    bool sending = false;
    bool modified_mark = false;

    // The state counts as of the last count taken outside a transaction (or held inside one that has since
    // committed), with the filtered tokens they were counted with. The changes since are noted by temporary
    // triggers and counted from there (store/states.cpp); a write of many rows drops the triggers and clears
    // `valid`, and the next count reads every row again.
    struct CountsCache {
        std::uint64_t connection = 0;
        bool valid = false;
        RecipientCounts counts;
        std::vector<std::string> filtered;  // sorted
        // Counted inside a transaction by count_states_held: `valid` once that transaction has committed.
        bool held = false;
    };
    CountsCache counts_cache;
};

}  // namespace tolvix::store
