// The progress questions: each reads its record under the record's own lock, never the campaign.
#include "ops/core/progress.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/import.h"
#include "records/codecs/results.h"

namespace tolvix::api {

OpResult op_send_progress(DocCall&, Json&) { return progress_json(read_send_progress()); }

OpResult op_lists_progress(DocCall&, Json&) {
    auto progress = read_blocklist_progress();
    if (!progress) return Json(nullptr);
    return value_json(*progress);
}

OpResult op_import_progress(DocCall&, Json&) {
    auto progress = read_import_progress();
    if (!progress) return Json(nullptr);
    return value_json(*progress);
}

}  // namespace tolvix::api
