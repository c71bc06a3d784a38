// The single entry point that reads any import source into a SourceTable.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "import/table.h"
#include "records/import.h"
#include "store/import_staged/staged_rows.h"

namespace tolvix::import {

struct SourceRows {
    std::string label;
    std::vector<std::string> headers;
    CellRows rows;
};

// Picks the reader by the source's kind; the readers' messages come back unchanged.
Result<SourceTable> read_source(const Source& source, const StagedRows* staged);
Result<SourceRows> read_rows(const Source& source, const StagedRows* staged);

// What tells a file's content apart without reading it. A copy that keeps the size and puts the modification
// time back (cp -p, rsync -t, unzip) still sets the change time, which no program can choose.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
// None for a source that is no file, or a file that cannot be looked at. Taken before the preview reads the
// file, so that a change during the read is seen by the commit.
std::optional<FileStamp> stamp_source(const Source& source);

// The table a preview read from a file, kept for the commit that follows, so that a large file is parsed once.
// Nothing is kept without a stamp.
void keep_for_commit(const Source& source, std::optional<FileStamp> stamp, SourceTable table);
// The kept table of this source while its file has the stamp it was kept with, else a fresh read. Either way
// nothing stays kept.
Result<SourceTable> read_source_for_commit(const Source& source, const StagedRows* staged);

}  // namespace tolvix::import
