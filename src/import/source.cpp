/*
 * Reads import sources of different kinds into one SourceTable and holds on to one parsed file
 * between a preview and its commit. read_any chooses the reader by the source's kind, and
 * read_source turns running out of memory into an ordinary error. For the hand-over, stamp_source
 * is called before the file is read and keep_for_commit after it; read_source_for_commit then
 * empties the slot and uses its table only if source and stamp still match. The slot gKept is
 * shared by all threads and touched only under gKeptMutex.
 */
#include "import/source.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>

#include "i18n/i18n.h"
#include "import/connectors_files/campaign_reader.h"
#include "import/connectors_files/vcard.h"
#include "import/csv.h"
#include "import/file_bytes.h"
#include "import/ods.h"
#include "import/paste.h"
#include "import/sheet_cells.h"
#include "import/xls.h"
#include "import/xlsb.h"
#include "import/xlsx.h"

namespace tolvix::import {
namespace {

// By extension, compared as written: an upper-case one goes through the attempts, like any other.
Result<SourceTable> read_excel(const ExcelSource& source) {
    // A known extension settles the reader, and that reader's error is final. LIST.XLSX matches
    // none of them and goes on to the content checks.
    std::string ext = source.path.extension().string();
    if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return read_xlsx(source);
    if (ext == ".ods") return read_ods(source);
    if (ext == ".xlsb") return read_xlsb(source);
    if (ext == ".xls" || ext == ".xla") return read_xls(source);
    std::string label = source_label(source.path);
    // A file that does not open as an archive is not an error yet: it may still be an xls, which
    // is tested on its bytes.
    if (auto archive = ZipArchive::open(source.path)) {
        if (is_xlsx(*archive)) return read_xlsx(*archive, label, source);
        if (is_ods(*archive)) return read_ods(*archive, label, source);
        if (is_xlsb(*archive)) return read_xlsb(*archive, label, source);
    }
    auto bytes = read_file_bytes(source.path, label);
    if (!bytes) return fail(std::move(bytes.error()));
    if (is_xls(*bytes)) return read_xls(*bytes, label, source);
    return fail(workbook_error(label, "Cannot detect file format"));
}

Result<SourceTable> read_any(const Source& source, const StagedRows* staged) {
    if (auto* paste = std::get_if<PasteSource>(&source)) return read_paste(paste->text);
    if (auto* csv = std::get_if<CsvSource>(&source)) return read_csv(*csv);
    if (auto* excel = std::get_if<ExcelSource>(&source)) return read_excel(*excel);
    if (auto* campaign = std::get_if<CampaignSource>(&source)) {
        auto read = connectors::read_campaign(campaign->path);
        if (!read) return fail(std::move(read.error()));
        return complete_table(std::move(read->label), std::move(read->headers), std::move(read->rows));
    }
    if (auto* vcard = std::get_if<VcardSource>(&source)) {
        auto read = connectors::read_vcard(vcard->path);
        if (!read) return fail(std::move(read.error()));
        return complete_table(std::move(read->label), std::move(read->headers), std::move(read->rows));
    }
    if (std::holds_alternative<StagedSource>(source)) {
        if (!staged)
            return fail(i18n::say("Les données à importer ne sont plus disponibles : relancez l'import."));
        auto table = complete_table(staged->label, staged->headers, CellRows(staged->rows));
        // A phone column outside the headers is dropped, such as index 3 in a table of three
        // columns.
        if (staged->phoneColumn && *staged->phoneColumn < table.headers.size()) table.phoneColumn = staged->phoneColumn;
        return table;
    }
    // A kind this build does not know.
    return fail(i18n::say("Ce type de source n'est pas encore pris en charge."));
}

// The pointer leads into source and lives no longer than it. A new file kind missing here gets no
// stamp, so its table is never kept for the commit.
const std::filesystem::path* file_of(const Source& source) {
    if (auto* csv = std::get_if<CsvSource>(&source)) return &csv->path;
    if (auto* excel = std::get_if<ExcelSource>(&source)) return &excel->path;
    if (auto* campaign = std::get_if<CampaignSource>(&source)) return &campaign->path;
    if (auto* vcard = std::get_if<VcardSource>(&source)) return &vcard->path;
    return nullptr;
}

// Needs no finished read, so an error can name the source even when reading it ran out of memory.
std::string label_of(const Source& source, const StagedRows* staged) {
    if (const auto* path = file_of(source)) return source_label(*path);
    if (std::holds_alternative<StagedSource>(source) && staged) return staged->label;
    return paste_label();
}

}  // namespace

Result<SourceTable> read_source(const Source& source, const StagedRows* staged) {
    // One source too large for memory fails alone; the session goes on, its allocations unwound.
    try {
        return read_any(source, staged);
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory_error(label_of(source, staged)));
    }
}

Result<SourceRows> read_rows(const Source& source, const StagedRows* staged) {
    auto table = read_source(source, staged);
    if (!table) return fail(std::move(table.error()));
    return SourceRows{std::move(table->label), std::move(table->headers), std::move(table->rows)};
}

namespace {

struct Kept {
    Source source;
    FileStamp stamp;
    SourceTable table;
};

std::mutex gKeptMutex;
std::optional<Kept> gKept;

}  // namespace

std::optional<FileStamp> stamp_source(const Source& source) {
    const std::filesystem::path* path = file_of(source);
    struct stat st;
    // st is read only after stat has succeeded. stat follows symbolic links, so the stamp is that
    // of the target.
    if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

void keep_for_commit(const Source& source, std::optional<FileStamp> stamp, SourceTable table) {
    // Declared outside the locked block, so a large old table is freed after the mutex is
    // released. The slot is emptied even when there is no stamp to keep the new table under.
    std::optional<Kept> old;
    {
        std::lock_guard lock(gKeptMutex);
        old = std::move(gKept);
        gKept.reset();
        if (stamp) gKept = Kept{source, *stamp, std::move(table)};
    }
}

Result<SourceTable> read_source_for_commit(const Source& source, const StagedRows* staged) {
    std::optional<Kept> kept;
    {
        std::lock_guard lock(gKeptMutex);
        kept = std::move(gKept);
        gKept.reset();
    }
    // The file is stamped again now; if it is gone, the empty stamp equals no kept one and the
    // source is read afresh.
    if (kept && kept->source == source && stamp_source(source) == kept->stamp) return std::move(kept->table);
    // Frees the stale table first, so that two large tables are not in memory together.
    kept.reset();
    return read_source(source, staged);
}

}  // namespace tolvix::import
