// The linked list source of the open campaign: reading it, removing it, and refreshing the list from it. The
// refresh reads its source without the document lock, then compares and applies under one hold of it, once
// the same campaign is known to be still open.
#include "core/options/diagnostic_log.h"
#include "list_source/compare.h"
#include "list_source/origins.h"
#include "list_source/replay.h"
#include "ops/core/summary.h"
#include "ops/core/time_forms.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/import.h"
#include "store/files/files.h"
#include "store/list_source_stored/list_source.h"

namespace tolvix::api {

namespace {

// Starts the refusal of a source that this workstation does not own. The description of the source
// follows it, and a repeated call with trust set passes that check.
constexpr std::string_view kForeign = "SOURCE_FOREIGN:";

// The folder above the work folder: "/data/app/work" gives "/data/app". A bare relative "work" has
// an empty parent, so the work folder itself is used.
std::filesystem::path link_folder(const DocCall& call) {
    auto parent = call.work_folder.parent_path();
    return parent.empty() ? call.work_folder : parent;
}

OpResult source_json(const std::optional<ListSource>& source) {
    if (!source) return Json(nullptr);
    return value_json(*source);
}

// A linked file is read only where an import could read it.
Result<void> check_origin_path(const ListSource& source) {
    // An origin that is not a file has no path to check and passes.
    const auto* file = std::get_if<FileOrigin>(&source.origin);
    if (!file) return {};
    return std::visit(
        [](const auto& from) -> Result<void> {
            // Decided at compile time for each kind of file source: those with a path member are
            // checked, the others succeed at once. A new kind that names its path otherwise would
            // skip the check.
            if constexpr (requires { from.path; })
                if (auto path = files::file_path(from.path.native()); !path) return fail(path.error());
            return {};
        },
        file->source);
}

}  // namespace

std::string link_owner(const DocCall& call) { return list_source::workstation_id(link_folder(call)); }

OpResult op_source_get(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto source = list_source::get(**doc);
    if (!source) return fail(source.error());
    return source_json(*source);
}

// Stores an empty source in place of the link; this handler makes no change to the rows.
OpResult op_source_unlink(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    if (auto done = list_source::set(**doc, std::nullopt); !done) return fail(done.error());
    return summary_json(**doc);
}

OpResult op_source_sync(DocCall& call, Json& args) {
    auto arg = parse_args<SourceSyncArgs>(args);
    if (!arg) return fail(arg.error());
    std::string noted;
    // Declared outside the block so that the source survives the document, which is released at
    // the closing brace before the slow reading.
    std::optional<ListSource> source;
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        noted = files::work_path_text(**doc);
        auto stored = list_source::get(**doc);
        if (!stored) return fail(stored.error());
        source = std::move(*stored);
    }
    if (!source) return fail(i18n::say("Cette liste n'est reliée à aucune source."));
    // Comes before the ownership question, so trust cannot get past a refusal here.
    if (auto known = list_source::check_command(*source); !known) return fail(known.error());
    const std::string here = link_owner(call);
    // A source without an owner counts as foreign too. Trust changes the owner in the local copy,
    // which is the one later handed to the refresh.
    if (!source->owner || *source->owner != here) {
        if (!arg->trust) return fail(std::string(kForeign) + list_source::describe(*source));
        source->owner = here;
    }
    if (arg->removeMissing) source->removeMissing = *arg->removeMissing;
    if (auto checked = check_origin_path(*source); !checked) return fail(checked.error());

    // The context is passed on as a result, error included, so a missing service configuration
    // does not by itself stop the refresh here.
    auto data = list_source::read_source(*source, list_source::ReplayContext{.service = api_context(call)});
    if (!data) return fail(data.error());

    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    // The path noted before the reading identifies the campaign. Another one may have been opened
    // meanwhile, and the rows read must not be applied to it.
    if (files::work_path_text(**doc) != noted)
        return fail(i18n::say("La campagne a changé pendant la lecture de la source : rien n'a été modifié."));
    const std::string now = form_u(std::chrono::time_point_cast<std::chrono::nanoseconds>(call.now()));
    // This first pass runs with the apply flag off; the checks below need its counts before
    // anything is changed.
    auto plan = list_source::refresh_apply(**doc, *source, *data, false, now);
    if (!plan) return fail(plan.error());
    if (arg->apply) {
        // Equal counts mean that no row was usable, and this includes an empty source. With 120
        // missing, 0 rows or 50 rows all skipped are refused, while 49 skipped out of 50 passes.
        if (source->removeMissing && plan->missing > 0 && plan->sourceRows == plan->skipped)
            return fail(i18n::say("La source ne renvoie aucun numéro : mise à jour refusée (elle aurait vidé la "
                                  "liste). Vérifiez la source."));
        // The caller may send the counts it saw in the preview: if it expects 5 added and 2
        // missing and the plan now says 6 and 2, nothing is applied. The updated count is not
        // compared.
        if (arg->expected && (arg->expected->first != plan->added || arg->expected->second != plan->missing))
            return fail(i18n::say("La source a changé depuis l'aperçu : vérifiez de nouveau avant de mettre à jour."));
        plan = list_source::refresh_apply(**doc, *source, *data, true, now);
        if (!plan) return fail(plan.error());
        // Missing rows count as removed only when removal is on; otherwise the log shows -0.
        const std::uint64_t removed = source->removeMissing ? plan->missing : 0;
        options::write_diagnostic_log("liste mise à jour depuis sa source : +" + std::to_string(plan->added) + " ~" +
                                      std::to_string(plan->updated) + " -" + std::to_string(removed));
    }
    auto plan_json = value_json(*plan);
    if (!plan_json) return plan_json;
    // Read back from the campaign, not taken from the local copy, whose owner and removal setting
    // may have been changed above. A preview therefore shows the source as it is stored.
    auto stored = list_source::get(**doc);
    if (!stored) return fail(stored.error());
    auto stored_json = source_json(*stored);
    if (!stored_json) return stored_json;
    return info_plus(**doc, Json{{"plan", std::move(*plan_json)}, {"source", std::move(*stored_json)}});
}

}  // namespace tolvix::api
