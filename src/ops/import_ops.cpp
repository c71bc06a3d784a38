// Bringing recipients into the campaign, and the check of one typed number.
#include "import/commit.h"
#include "import/preview.h"
#include "ops/core/progress.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/connectors.h"
#include "records/codecs/import.h"
#include "store/files.h"
#include "store/phone_reason.h"
#include "text/phone.h"

namespace tolvix::api {

namespace {

constexpr std::uint64_t kCountedImportRows = 100000;

const import::StagedRows* staged_of(store::CampaignDoc& doc) { return doc.staged_rows ? &*doc.staged_rows : nullptr; }

Result<void> check_source_path(const import::Source& source) {
    return std::visit(
        [](const auto& from) -> Result<void> {
            if constexpr (requires { from.path; })
                if (auto path = files::file_path(from.path.native()); !path) return fail(path.error());
            return {};
        },
        source);
}

}  // namespace

// The source is read under the lock: a file is read in one go, and the staged rows live in the campaign.
OpResult op_import_preview(DocCall& call, Json& args) {
    auto arg = parse_args<ImportArg>(args);
    if (!arg) return fail(arg.error());
    if (auto checked = check_source_path(arg->source); !checked) return fail(checked.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto preview = import::build_preview(**doc, arg->source, staged_of(**doc));
    if (!preview) return fail(preview.error());
    return value_json(*preview);
}

OpResult op_import_commit(DocCall& call, Json& args) {
    auto arg = parse_args<ImportCommit>(args);
    if (!arg) return fail(arg.error());
    if (auto checked = check_source_path(arg->source); !checked) return fail(checked.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    // The page shows the count for a large import only: a small one is over before the first poll.
    struct Cleared {
        ~Cleared() { set_import_progress(std::nullopt); }
    } cleared;
    auto progress = [](std::uint64_t done, std::uint64_t total) {
        if (total > kCountedImportRows) set_import_progress(import::ImportProgress{done, total});
    };
    auto committed = import::commit_checks(**doc, arg->source, staged_of(**doc), arg->mapping, progress);
    if (!committed) return fail(committed.error());
    // Whatever the source, a commit uses up what was staged.
    (*doc)->staged_rows.reset();
    (*doc)->pending_stage.reset();
    auto report = value_json(committed->report);
    if (!report) return fail(report.error());
    return info_plus(**doc, Json{{"report", std::move(*report)}});
}

// Needs no campaign: the test numbers are checked with it too.
OpResult op_phone_check(DocCall&, Json& args) {
    auto check = parse_args<PhoneCheckArgs>(args);
    if (!check) return fail(check.error());
    const phone::PhoneInfo info = phone::normalize(check->phone);
    auto problem = phone::invalid_reason(check->phone);
    return Json{{"valid", info.valid},
                {"msisdn", info.msisdn},
                {"country", info.country},
                {"mobile", info.mobile},
                {"display", info.msisdn.empty() ? std::string() : phone::display(info.msisdn)},
                {"problem", problem ? Json(*problem) : Json(nullptr)}};
}

}  // namespace tolvix::api
