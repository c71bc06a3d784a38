// The recipient export: it reads the open campaign and writes the file under the campaign's lock, so no
// change lands between the rows it has read and those it has not.
#include "export/recipients.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/export.h"

namespace tolvix::api {

OpResult op_export_rows(DocCall& call, Json& args) {
    auto a = parse_args<ExportRowsArgs>(args);
    if (!a) return fail(a.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto result = export_::export_rows(**doc, a->target, a->spec);
    if (!result) return fail(result.error());
    return value_json(*result);
}

}  // namespace tolvix::api
