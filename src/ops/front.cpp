#include "ops/front.h"

#include <mutex>

#include "core/options/diagnostic_log.h"
#include "ops/core/blocked_cache.h"
#include "ops/core/summary.h"
#include "ops/router.h"
#include "store/blocklist_marks.h"
#include "store/files/files.h"
#include "store/undo/undo.h"

namespace tolvix::api {

namespace {

bool applied(const Json& args) {
    if (!args.is_object()) return false;
    auto it = args.find("apply");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Puts a fresh summary in place of the one the handler answered.
OpResult with_fresh_summary(store::CampaignDoc& doc, OrderedJson result) {
    auto summary = summary_json(doc);
    if (!summary) return summary;
    if (result.is_object() && result.contains("info")) {
        result["info"] = std::move(*summary);
        return result;
    }
    if (result.is_object() && result.contains("counts")) return std::move(*summary);
    return result;
}

// The rows an operation changed, when it names them: the rows its handler says it added, new rows in its
// answer, or the one row it edited. The others re-mark the whole list.
std::optional<undo::IdRuns> changed_rows(DocCall& call, std::string_view name, const Json& args,
                                         const OrderedJson& result) {
    if (call.added_rows) return std::exchange(call.added_rows, std::nullopt);
    if (name == "row_update" && args.is_object()) {
        auto id = args.find("id");
        if (id != args.end() && id->is_number_integer()) {
            const auto row = id->get<std::int64_t>();
            return undo::IdRuns{{row, row}};
        }
        return std::nullopt;
    }
    if ((name == "row_add" || name == "rows_insert" || name == "rows_duplicate") && result.is_object()) {
        auto ids = result.find("ids");
        if (ids == result.end() || !ids->is_array()) return std::nullopt;
        undo::IdRuns out;
        for (const OrderedJson& id : *ids) {
            if (!id.is_number_integer()) return std::nullopt;
            undo::add_id(out, id.get<std::int64_t>());
        }
        return out;
    }
    return std::nullopt;
}

OpResult remark_rows(DocCall& call, OrderedJson result, const std::optional<undo::IdRuns>& rows) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    std::uint64_t changed = 0;
    with_blocked_numbers(call.account, [&](const store::BlockedNumbers* numbers) {
        if (!numbers) return;
        auto marked =
            rows ? store::apply_blocklists_to(**doc, *numbers, *rows) : store::apply_blocklists(**doc, *numbers);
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

OpResult step_road(DocCall& call, std::string_view name, Json args, const UndoStep& step) {
    std::lock_guard road(call.doc.step_road());
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        if (auto begun = undo::begin_step(**doc, step.label); !begun) return fail(begun.error());
    }
    // Only the edited row's id is needed after the handler took the arguments.
    Json id_of_update = name == "row_update" && args.is_object() && args.contains("id")
                            ? Json{{"id", args["id"]}}
                            : Json(nullptr);
    call.added_rows.reset();
    OpResult result = dispatch(call, name, std::move(args));
    if (result && step.marks == Marks::remark) {
        auto rows = changed_rows(call, name, id_of_update, *result);
        result = remark_rows(call, std::move(*result), rows);
    }
    call.added_rows.reset();
    if (result && step.saved == Saved::drops_saved) {
        if (auto guard = call.doc.lock(); guard && **guard) clear_saved_point(***guard);
    }
    if (auto guard = call.doc.lock(); guard && **guard) (void)undo::commit_step(***guard);
    return result;
}

OpResult tracked_road(DocCall& call, std::string_view name, Json args, bool stages) {
    struct Note {
        std::string work_path;
        std::int64_t changes;
    };
    std::optional<Note> note;
    if (auto guard = call.doc.lock(); guard && **guard)
        note = Note{files::work_path_text(***guard), (**guard)->conn.total_changes()};
    std::optional<Json> staging;
    if (stages) staging = args;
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
    const Operation* op = find_operation(name);
    const Road route = op ? op->road : Road::tracked;
    if (route == Road::progress) return dispatch(call, name, std::move(args));
    if (route == Road::closing || route == Road::replaying) {
        // They close the pending step themselves: never in the middle of a row operation's step.
        std::lock_guard road(call.doc.step_road());
        OpResult result = dispatch(call, name, std::move(args));
        // The rows an undo or redo gives back carry the marks of their time, not those of the lists loaded now.
        if (result && route == Road::replaying) result = remark_rows(call, std::move(*result), std::nullopt);
        return result;
    }
    if (route == Road::step && (op->step.gate == Gate::always || applied(args)))
        return step_road(call, name, std::move(args), op->step);
    return tracked_road(call, name, std::move(args), route == Road::staging);
}

}  // namespace tolvix::api
