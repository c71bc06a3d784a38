// Bringing recipients into the campaign, and the check of one typed number.
#include "import/commit.h"
#include "import/preview.h"
#include "list_source/origins.h"
#include "ops/core/progress.h"
#include "ops/core/summary.h"
#include "ops/core/time_forms.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/connectors.h"
#include "records/codecs/import.h"
#include "store/files/files.h"
#include "store/list_source_stored/list_source.h"
#include "store/phone_reason/phone_reason.h"
#include "text/phone_numbers/phone.h"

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

// Pasted text, and staged rows whose staging call is not known, stay unlinked.
std::optional<Origin> link_origin(const import::Source& source,
                                  const std::optional<std::pair<std::string, Json>>& stage) {
    if (std::holds_alternative<import::PasteSource>(source)) return std::nullopt;
    if (std::holds_alternative<import::StagedSource>(source)) {
        if (!stage) return std::nullopt;
        return Origin{list_source::save_params(stage->first, stage->second)};
    }
    return Origin{FileOrigin{source}};
}

std::string link_label(const import::Source& source, const std::optional<import::StagedRows>& staged) {
    if (std::holds_alternative<import::StagedSource>(source)) return staged ? staged->label : std::string();
    return std::visit(
        [](const auto& from) -> std::string {
            if constexpr (requires { from.path; }) return from.path.filename().string();
            return {};
        },
        source);
}

Result<void> link_list(const DocCall& call, store::CampaignDoc& doc, const import::Source& source,
                       const std::optional<import::StagedRows>& staged,
                       const std::optional<std::pair<std::string, Json>>& stage,
                       const std::vector<std::pair<std::string, import::Target>>& mapping) {
    auto origin = link_origin(source, stage);
    if (!origin) return {};
    ListSource link{.label = link_label(source, staged),
                    .origin = std::move(*origin),
                    .mapping = mapping,
                    .removeMissing = true,
                    .linkedAt = form_u(std::chrono::time_point_cast<std::chrono::nanoseconds>(call.now())),
                    .lastSync = std::nullopt,
                    .owner = link_owner(call)};
    return list_source::set(doc, link);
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
    call.added_rows = std::move(committed->added);
    // Whatever the source, a commit uses up what was staged.
    auto staged = std::exchange((*doc)->staged_rows, std::nullopt);
    auto stage = std::exchange((*doc)->pending_stage, std::nullopt);
    auto report = value_json(committed->report);
    if (!report) return fail(report.error());
    Json members{{"report", std::move(*report)}};
    if (arg->link) {
        if (auto linked = link_list(call, **doc, arg->source, staged, stage, committed->mapping); !linked)
            // The rows are in: an error here would invite a second import of the same list.
            members["warning"] = i18n::say("Les destinataires sont importés, mais la liste n'a pas pu être reliée à "
                                           "sa source : {e}",
                                           {{"e", linked.error()}});
    }
    return info_plus(**doc, std::move(members));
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
