// The single entry point that reads any import source into a SourceTable.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"
#include "import/table.h"
#include "records/import.h"
#include "store/staged_rows.h"

namespace tolvix::import {

struct SourceRows {
    std::string label;
    std::vector<std::string> headers;
    CellRows rows;
};

// Picks the reader by the source's kind; the readers' messages come back unchanged.
Result<SourceTable> read_source(const Source& source, const StagedRows* staged);
Result<SourceRows> read_rows(const Source& source, const StagedRows* staged);

// The table a preview read from a file, kept for the commit that follows, so that a large file is parsed once.
// Sources that are no file are not kept.
void keep_for_commit(const Source& source, SourceTable table);
// The kept table of this source while its file is the one that was read (same device, inode, size and
// modification time), else a fresh read. Either way nothing stays kept.
Result<SourceTable> read_source_for_commit(const Source& source, const StagedRows* staged);

}  // namespace tolvix::import
