// Reading a linked list's source again: the file through the import readers, or the connector read directly
// with this computer's saved secrets put back. The rows come back to the caller alone; nothing is staged, so
// another import running meanwhile cannot swap them, and no credential is saved or forgotten.
#pragma once
#include "base/result.h"
#include "list_source/compare.h"
#include "records/import.h"
#include "tolapi/api.h"

namespace tolvix::list_source {

struct ReplayContext {
    // The service session, or why there is none; only the account's lists ask for it.
    Result<const tolapi::ApiContext*> service = fail("");
};

Result<SourceData> read_source(const ListSource& source, const ReplayContext& context);

}  // namespace tolvix::list_source
