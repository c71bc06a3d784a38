// Campaign files: creating, opening, recovering and saving campaigns, closing them, undo and redo, recovery
// copies and the recent files.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "i18n/white_space.h"
#include "import/connectors_files/campaign_reader.h"
#include "legacy/archive.h"
#include "legacy/convert.h"
#include "ops/core/summary.h"
#include "ops/core/time_forms.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/document.h"
#include "records/codecs/message.h"
#include "store/files/files.h"
#include "store/connection.h"
#include "store/message.h"
#include "store/files/recents.h"
#include "store/files/recovery.h"
#include "store/files/summary.h"
#include "store/undo/undo.h"

namespace tolvix::api {
namespace {

namespace fs = std::filesystem;
using store::CampaignDoc;

// The other-campaign import lives below the legacy reader and is handed it here, before any operation runs.
const bool kLegacyRowsReader = (connectors::set_legacy_reader(&legacy::read_campaign_rows), true);

template <class T>
OpResult array_json(const std::vector<T>& values) {
    auto json = records::write_as<OrderedJson>(records::array_of(records::rec<T>), values);
    if (!json) return fail(i18n::say("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

std::string now_text(const DocCall& call) {
    return form_u(std::chrono::time_point_cast<std::chrono::nanoseconds>(call.now()));
}

// Each change of the list reads it and writes it back: two at once would lose one of them.
std::mutex gRecentsMutex;

void record_recent(const DocCall& call, const std::string& path) {
    std::lock_guard lock(gRecentsMutex);
    files::add_recent(call.recents_file, path, now_text(call));
}

// The first span of a replacement: another campaign may not come in while a sending runs.
Result<void> refuse_while_sending(const DocCall& call) {
    auto guard = lock_doc(call);
    if (!guard) return fail(guard.error());
    if (**guard && (**guard)->sending) return fail(i18n::say(kSendingRuns));
    return {};
}

// The campaign that goes is closed under the lock, so nobody sees it half closed. When it is the same file
// as the one coming in, the lock file beside it now belongs to the newcomer and stays.
void close_replaced(CampaignDoc old, const std::optional<fs::path>& incoming) {
    if (old.path && incoming && *old.path == *incoming)
        files::close_document_keep_lock(std::move(old));
    else
        files::close_document(std::move(old));
}

// Installs a campaign built without the lock. On any failure the campaign is only destroyed: its work copy
// stays in the work folder, where the recovery copies list it.
OpResult switch_document(const DocCall& call, CampaignDoc fresh) {
    auto info = doc_summary(fresh);
    if (!info) return fail(info.error());
    auto json = doc_info_json(*info);
    if (!json) return json;
    auto guard = lock_doc(call);
    if (!guard) return fail(guard.error());
    std::optional<fs::path> incoming = fresh.path;
    std::optional<CampaignDoc> old = std::exchange(**guard, std::move(fresh));
    if (old) close_replaced(std::move(*old), incoming);
    return json;
}

OpResult undo_redo(DocCall& call, bool redo) {
    auto opened = open_doc(call);
    if (!opened) return fail(opened.error());
    store::CampaignDoc& doc = **opened;
    auto label = undo::undo_redo(doc, redo);
    if (!label) return fail(label.error());
    return info_plus(doc, Json{{"label", *label ? Json(**label) : Json(nullptr)}});
}

Result<std::optional<std::string>> sender_of(Json& args) {
    if (args.is_null()) return std::optional<std::string>();
    auto parsed = parse_args<NewDoc>(args);
    if (!parsed) return fail(parsed.error());
    return parsed->sender;
}

}  // namespace

OpResult op_undo(DocCall& call, Json&) { return undo_redo(call, false); }
OpResult op_redo(DocCall& call, Json&) { return undo_redo(call, true); }

OpResult op_doc_new(DocCall& call, Json& args) {
    auto sender = sender_of(args);
    if (!sender) return fail(sender.error());
    if (auto allowed = refuse_while_sending(call); !allowed) return fail(allowed.error());
    auto fresh = files::new_document(call.work_folder);
    if (!fresh) return fail(fresh.error());
    if (*sender && !i18n::trim_white_space(**sender).empty()) {
        auto message_row = store::get_message(*fresh);
        if (!message_row) return fail(message_row.error());
        message_row->sender = **sender;
        if (auto written = store::set_message(*fresh, *message_row); !written) return fail(written.error());
        store::mark_saved(*fresh);
    }
    return switch_document(call, std::move(*fresh));
}

OpResult op_doc_open(DocCall& call, Json& args) {
    auto parsed = parse_args<PathArg>(args);
    if (!parsed) return fail(parsed.error());
    auto path = files::file_path(parsed->path);
    if (!path) return fail(path.error());
    if (auto allowed = refuse_while_sending(call); !allowed) return fail(allowed.error());
    auto fresh = files::open_document(call.work_folder, *path);
    if (!fresh) return fail(fresh.error());
    auto info = switch_document(call, std::move(*fresh));
    if (info) record_recent(call, parsed->path);
    return info;
}

// The conversion runs without the lock: it may read a large archive, and the open campaign stays as it is
// until the new one is installed.
OpResult op_legacy_import(DocCall& call, Json& args) {
    auto parsed = parse_args<PathArg>(args);
    if (!parsed) return fail(parsed.error());
    auto path = files::file_path(parsed->path);
    if (!path) return fail(path.error());
    if (auto allowed = refuse_while_sending(call); !allowed) return fail(allowed.error());
    auto converted = legacy::import_legacy(call.work_folder, *path);
    if (!converted) return fail(converted.error());
    auto report = records::write_as<OrderedJson>(records::rec<LegacyReport>, converted->second);
    if (!report) return fail(i18n::say("Erreur interne : {e}", {{"e", report.error()}}));
    auto info = switch_document(call, std::move(converted->first));
    if (!info) return info;
    return OrderedJson{{"info", std::move(*info)}, {"report", std::move(*report)}};
}

OpResult op_work_recover(DocCall& call, Json& args) {
    auto parsed = parse_args<IdStr>(args);
    if (!parsed) return fail(parsed.error());
    if (auto allowed = refuse_while_sending(call); !allowed) return fail(allowed.error());
    auto fresh = files::recover_document(call.work_folder, parsed->id);
    if (!fresh) return fail(fresh.error());
    return switch_document(call, std::move(*fresh));
}

namespace {

// doc_save's record is OptPath; `replace` comes only in the object form, so every other shape (null, a sequence)
// is read, and refused, as OptPath.
Result<SaveArgs> save_args(const Json& args) {
    if (args.is_object()) return parse_args<SaveArgs>(args);
    auto path = parse_args<OptPath>(args);
    if (!path) return fail(path.error());
    return SaveArgs{std::move(path->path), false};
}

}  // namespace

OpResult op_doc_save(DocCall& call, Json& args) {
    auto parsed = save_args(args);
    if (!parsed) return fail(parsed.error());
    std::optional<fs::path> target;
    if (parsed->path) {
        auto path = files::file_path(*parsed->path);
        if (!path) return fail(path.error());
        target = std::move(*path);
    }
    auto opened = open_doc(call);
    if (!opened) return fail(opened.error());
    store::CampaignDoc& doc = **opened;
    const auto when_changed = parsed->replace ? files::WhenChanged::replace : files::WhenChanged::ask;
    if (auto saved = files::save_document(doc, target, when_changed); !saved) return fail(saved.error());
    if (doc.path) record_recent(call, doc.path->string());
    return summary_json(doc);
}

OpResult op_doc_save_as(DocCall& call, Json& args) {
    auto parsed = parse_args<PathArg>(args);
    if (!parsed) return fail(parsed.error());
    auto given = files::file_path(parsed->path);
    if (!given) return fail(given.error());
    const fs::path target = files::with_campaign_extension(*given);
    std::optional<std::pair<CampaignDoc, bool>> copy;
    {
        auto opened = open_doc(call);
        if (!opened) return fail(opened.error());
        store::CampaignDoc& doc = **opened;
        if (!doc.path || files::same_file(*doc.path, target)) {
            // The target was chosen in the save dialog, which has asked about replacing it.
            if (auto saved = files::save_document(doc, target, files::WhenChanged::replace); !saved)
                return fail(saved.error());
        } else {
            // Only a copy under a new identity replaces the campaign; a save in place is allowed during a sending.
            if (doc.sending) return fail(i18n::say(kSendingRuns));
            auto made = files::save_as_new_campaign(doc, call.work_folder, target);
            if (!made) return fail(made.error());
            copy = std::move(*made);
        }
    }
    record_recent(call, target.string());
    if (!copy) {
        auto opened = open_doc(call);
        if (!opened) return fail(opened.error());
        store::CampaignDoc& doc = **opened;
        return info_plus(doc, Json{{"cleared", false}});
    }
    const bool cleared = copy->second;
    auto info = switch_document(call, std::move(copy->first));
    if (!info) return info;
    return Json{{"info", std::move(*info)}, {"cleared", cleared}};
}

OpResult op_doc_info(DocCall& call, Json&) {
    auto opened = open_doc(call);
    if (!opened) return fail(opened.error());
    store::CampaignDoc& doc = **opened;
    return summary_json(doc);
}

OpResult op_doc_close(DocCall& call, Json&) {
    auto guard = lock_doc(call);
    if (!guard) return fail(i18n::say("Document inaccessible."));
    if (!**guard) return Json(nullptr);
    if ((**guard)->sending) return fail(i18n::say(kSendingRuns));
    std::optional<CampaignDoc> old = std::exchange(**guard, std::nullopt);
    files::close_document(std::move(*old));
    return Json(nullptr);
}

OpResult op_work_orphans(DocCall& call, Json&) {
    return array_json(files::list_orphans(call.work_folder));
}

OpResult op_work_discard(DocCall& call, Json& args) {
    auto parsed = parse_args<IdStr>(args);
    if (!parsed) return fail(parsed.error());
    if (auto discarded = files::discard_recovery(call.work_folder, parsed->id); !discarded)
        return fail(discarded.error());
    return Json(nullptr);
}

OpResult op_recents_list(DocCall& call, Json&) {
    std::vector<Recent> recents;
    for (auto& entry : files::recent_paths(call.recents_file))
        recents.push_back(Recent{.path = std::move(entry.path),
                                 .fileName = std::move(entry.fileName),
                                 .folder = std::move(entry.folder),
                                 .openedAt = std::move(entry.openedAt),
                                 .exists = entry.exists});
    return array_json(recents);
}

OpResult op_recents_clear(DocCall& call, Json&) {
    std::lock_guard lock(gRecentsMutex);
    files::write_recents(call.recents_file, {});
    return Json(nullptr);
}

OpResult op_recents_forget(DocCall& call, Json& args) {
    auto parsed = parse_args<PathArg>(args);
    if (!parsed) return fail(parsed.error());
    if (auto path = files::file_path(parsed->path); !path) return fail(path.error());
    std::lock_guard lock(gRecentsMutex);
    files::forget_recent(call.recents_file, parsed->path);
    return Json(nullptr);
}

OpResult op_recents_summary(DocCall& call, Json& args) {
    auto parsed = parse_args<RecentsSummaryArgs>(args);
    if (!parsed) return fail(parsed.error());
    for (const std::string& path : parsed->paths)
        if (auto checked = files::file_path(path); !checked) return fail(checked.error());
    const auto now = call.now();
    std::vector<WorkInfo> summaries;
    for (const std::string& path : parsed->paths)
        if (auto summary = files::work_summary(path, now)) summaries.push_back(std::move(*summary));
    return array_json(summaries);
}

}  // namespace tolvix::api
