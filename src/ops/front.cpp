#include "ops/front.h"

#include <mutex>

#include "core/diagnostic_log.h"
#include "ops/core/blocked_cache.h"
#include "ops/core/progress.h"
#include "ops/core/summary.h"
#include "ops/router.h"
#include "store/blocklist_marks.h"
#include "store/files.h"
#include "store/undo.h"

namespace tolvix::api {

namespace {

struct StepOperation {
    std::string_view name;
    std::string_view label;
    bool only_when_applied;  // the step opens only when the member "apply" is the JSON value true
    bool remarks;            // the changed rows are marked again against the blocklists
};

constexpr StepOperation kStepOperations[] = {
    {"row_add", "l'ajout d'un destinataire", false, true},
    {"row_update", "la modification de la cellule", false, true},
    {"rows_purge", "le nettoyage de la liste", false, false},
    {"rows_insert", "l'ajout de destinataires", false, true},
    {"rows_delete", "la suppression", false, false},
    {"source_sync", "la mise à jour depuis la source", true, true},
    {"rows_replace", "le remplacement", true, true},
    {"rows_set_sent", "le marquage envoyé / non envoyé", false, false},
    {"import_commit", "l'import", false, true},
    {"rows_duplicate", "la duplication", false, true},
    {"rows_highlight", "le surlignage", false, false},
    {"rows_set_value", "la mise à jour groupée", false, true},
};

bool applied(const Json& args) {
    if (!args.is_object()) return false;
    auto it = args.find("apply");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

const StepOperation* step_operation(std::string_view name, const Json& args) {
    for (const StepOperation& op : kStepOperations)
        if (op.name == name) return op.only_when_applied && !applied(args) ? nullptr : &op;
    return nullptr;
}

OpResult lists_progress() {
    auto progress = read_blocklist_progress();
    if (!progress) return Json(nullptr);
    auto json = records::write<BlocklistProgress>(*progress);
    if (!json) return fail(message("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

// Puts a fresh summary in place of the one the handler answered.
OpResult with_fresh_summary(store::CampaignDoc& doc, Json result) {
    auto summary = summary_json(doc);
    if (!summary) return summary;
    if (result.is_object() && result.contains("info")) {
        result["info"] = std::move(*summary);
        return result;
    }
    if (result.is_object() && result.contains("counts")) return std::move(*summary);
    return result;
}

OpResult remark_rows(DocCall& call, Json result) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    std::uint64_t changed = 0;
    with_blocked_numbers([&](const store::BlockedNumbers* numbers) {
        if (!numbers) return;
        auto marked = store::apply_blocklists(**doc, *numbers);
        if (!marked) {
            options::write_diagnostic_log("Listes non appliquées aux lignes modifiées : " + marked.error());
            return;
        }
        changed = *marked;
    });
    if (changed == 0) return result;
    return with_fresh_summary(**doc, std::move(result));
}

// No undo can then make the campaign count as clean again; only a save does.
void clear_saved_point(store::CampaignDoc& doc) { doc.saved_depth.reset(); }

OpResult step_road(DocCall& call, std::string_view name, Json args, const StepOperation& op) {
    std::lock_guard road(call.doc.step_road());
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        if (auto begun = undo::begin_step(**doc, op.label); !begun) return fail(begun.error());
    }
    OpResult result = dispatch(call, name, std::move(args));
    if (result && op.remarks) result = remark_rows(call, std::move(*result));
    if (result && (name == "source_sync" || name == "import_commit")) {
        if (auto guard = call.doc.lock(); guard && **guard) clear_saved_point(***guard);
    }
    if (auto guard = call.doc.lock(); guard && **guard) (void)undo::commit_step(***guard);
    return result;
}

OpResult tracked_road(DocCall& call, std::string_view name, Json args) {
    struct Note {
        std::string work_path;
        std::int64_t changes;
    };
    std::optional<Note> note;
    if (auto guard = call.doc.lock(); guard && **guard)
        note = Note{files::work_path_text(***guard), (**guard)->conn.total_changes()};
    std::optional<Json> staging;
    if (name.size() >= 13 && name.starts_with("import_stage_")) staging = args;
    OpResult result = dispatch(call, name, std::move(args));
    if (result && staging) {
        if (auto guard = call.doc.lock(); guard && **guard)
            (**guard)->pending_stage = std::pair<std::string, Json>(std::string(name), std::move(*staging));
    }
    if (note) {
        if (auto guard = call.doc.lock(); guard && **guard) {
            store::CampaignDoc& doc = ***guard;
            const std::int64_t changes = doc.conn.total_changes();
            // An operation that saved the campaign itself leaves the saved point where the save put it.
            if (files::work_path_text(doc) == note->work_path && changes != note->changes &&
                changes != doc.saved_changes)
                clear_saved_point(doc);
        }
    }
    return result;
}

}  // namespace

OpResult run_operation(DocCall& call, std::string_view name, Json args) {
    if (name == "send_progress") return progress_json(read_send_progress());
    if (name == "lists_progress") return lists_progress();
    if (name == "undo" || name == "redo" || name == "doc_save" || name == "doc_save_as") {
        // They close the pending step themselves: never in the middle of a row operation's step.
        std::lock_guard road(call.doc.step_road());
        return dispatch(call, name, std::move(args));
    }
    if (const StepOperation* op = step_operation(name, args)) return step_road(call, name, std::move(args), *op);
    return tracked_road(call, name, std::move(args));
}

}  // namespace tolvix::api
