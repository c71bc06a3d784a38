/*
 * Gathers the state of the open campaign into one record and writes it as the answer that many
 * operations share. doc_summary reads the parts from the store, doc_info_json writes them, and
 * summary_json joins the two. info_plus adds an operation's own members beside the summary. The
 * caller passes the campaign it has open, and the first store error ends the work.
 */
#include "ops/core/summary.h"

#include "records/codecs/document.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/functions_stored/functions.h"
#include "store/list_source_stored/list_source.h"
#include "store/message.h"
#include "store/states.h"
#include "store/sendings.h"
#include "store/undo/undo.h"

namespace tolvix::api {

namespace {

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    return path->string();
}


}  // namespace

// Only the label and the two times go to the page; the rest of the source stays here.
ListLink list_link_of(const ListSource& source) {
    return ListLink{.label = source.label, .lastSync = source.lastSync, .linkedAt = source.linkedAt};
}

Result<DocInfo> doc_summary(store::CampaignDoc& doc) {
    // Another operation's step may be open while the summary holds the lock: committing it here would take its
    // label, and its changes, logged unlabelled, would then end the history.
    if (auto committed = undo::commit_outside_step(doc); !committed) return fail(committed.error());
    DocInfo info;
    auto [undo_label, redo_label] = undo::current_labels(doc);
    // The labels are translated at each summary, so they follow the current language. A missing
    // label leaves the field empty, with nothing to undo or redo.
    if (undo_label) info.undo = i18n::tr_string(*undo_label);
    if (redo_label) info.redo = i18n::tr_string(*redo_label);
    info.fileName = files::display_name(doc);
    info.path = path_text(doc.path);
    info.suggestedPath = path_text(doc.suggested_path);
    info.dirty = store::is_modified(doc);
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    info.columns = std::move(*columns);
    auto counts = store::count_states(doc);
    if (!counts) return fail(counts.error());
    info.counts = *counts;
    info.viewLen = doc.view_row_ids.size();
    info.view = doc.view;
    auto message_row = store::get_message(doc);
    if (!message_row) return fail(message_row.error());
    info.message = std::move(*message_row);
    auto labels = store::list_highlight_labels(doc);
    if (!labels) return fail(labels.error());
    for (auto& [code, label] : *labels) info.highlightLabels.emplace(code, std::move(label));
    // Takes the warning out of the campaign, so it is reported once and the next summary carries
    // none.
    info.warning = std::exchange(doc.lock_warning, std::nullopt);
    auto sent = store::has_sendings(doc);
    if (!sent) return fail(sent.error());
    info.hasSendings = *sent;
    auto source = list_source::get(doc);
    if (!source) return fail(source.error());
    if (*source) info.listSource = list_link_of(**source);
    auto functions = functions::load(doc);
    if (!functions) return fail(functions.error());
    // Only the names are kept; the functions' other content is left out of the summary.
    for (auto& function : *functions) info.functions.push_back(std::move(function.name));
    for (std::string_view name : i18n::date_field_names()) info.dateFields.emplace_back(name);
    return info;
}

OpResult doc_info_json(const DocInfo& info) {
    auto json = records::write<DocInfo, OrderedJson>(info);
    if (!json) return fail(i18n::say("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

OpResult summary_json(store::CampaignDoc& doc) {
    auto info = doc_summary(doc);
    if (!info) return fail(info.error());
    return doc_info_json(*info);
}

// Members that are no object count as an empty one. The summary is set last, so it replaces a
// member already called "info": {"added": 3} becomes {"added": 3, "info": {...}}.
OpResult info_plus(store::CampaignDoc& doc, Json members) {
    auto info = summary_json(doc);
    if (!info) return info;
    OrderedJson out = members.is_object() ? OrderedJson(members) : OrderedJson::object();
    out["info"] = std::move(*info);
    return records::sorted_keys(std::move(out));
}

}  // namespace tolvix::api
