#include "legacy/convert.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "import/decode.h"
#include "legacy/conditions.h"
#include "legacy/merge_fields.h"
#include "message/functions.h"
#include "records/codecs/message.h"
#include "sending/records.h"
#include "store/blocklist_marks.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/files.h"
#include "store/functions.h"
#include "store/message.h"
#include "store/row_writer.h"
#include "store/rows.h"
#include "store/states.h"
#include "store/token.h"
#include "store/transaction.h"
#include "store/view.h"
#include "text/fold.h"

namespace tolvix::legacy {
namespace {

namespace fs = std::filesystem;

// Legacy colour values in the order of the campaign's highlight codes 1 to 10.
constexpr std::int64_t kColors[] = {16241537, 10744319, 9356287, 11968255, 10870691,
                                    13454795, 14145497, 2237183, 9265411, 25856};

std::optional<std::int64_t> highlight_code(std::int64_t legacy) {
    for (std::int64_t i = 0; i < 10; ++i)
        if (kColors[i] == legacy) return i + 1;
    return std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

bool has_visible(std::string_view text) { return !i18n::trim_white_space(text).empty(); }

std::string lossy(const std::string& text) {
    if (base::valid_utf8(text)) return text;
    return import::decode_bytes(text, "UTF-8");
}

// The first ten bytes of the date, or all of it when shorter or when ten bytes would cut a character.
std::string day_part(const std::string& when) {
    if (when.size() <= 10) return when;
    if ((static_cast<unsigned char>(when[10]) & 0xC0) == 0x80) return when;
    return when.substr(0, 10);
}

std::string log_result(std::int64_t status) {
    if (status == 0) return "ok";
    if (status == 2 || status == 4) return "filtered";
    return "invalid";
}

std::optional<std::string> log_reason(std::int64_t status) {
    if (status == 2) return "Blacklist";
    if (status == 4) return "Bouncelist";
    return std::nullopt;
}

struct Columns {
    ColumnMap map;
    std::vector<std::int64_t> ids;
};

Result<Columns> make_columns(store::CampaignDoc& doc, const LegacyArchive& archive, LegacyReport& report) {
    auto defaults = store::list_columns(doc);
    if (!defaults) return fail(std::move(defaults.error()));
    for (const auto& column : *defaults)
        if (auto gone = store::delete_column(doc, column.id); !gone) return fail(std::move(gone.error()));
    Columns out;
    out.map.emplace_back("__Phone", "phone");
    std::unordered_set<std::string> folds;
    for (const auto& legacy : archive.columns) {
        std::string base = trimmed(legacy);
        if (base.empty()) base = i18n::tr_string("Colonne");
        if (smstext::fold(base) == "phone") base = i18n::say("{base} (ancienne colonne)", {{"base", base}});
        std::string candidate = base;
        for (int n = 2; folds.contains(smstext::fold(candidate)); ++n)
            candidate = base + " (" + std::to_string(n) + ")";
        folds.insert(smstext::fold(candidate));
        if (candidate != legacy) report.renamed.emplace_back(legacy, candidate);
        auto made = store::add_column(doc, candidate);
        if (!made) return fail(std::move(made.error()));
        out.map.emplace_back(legacy, made->label);
        report.columns.push_back(made->label);
        out.ids.push_back(made->id);
    }
    return out;
}

// The rows go to the store's writer as they stand in the archive, as store::insert_recipients would write
// them: a million rows copied into row records first would take as much memory again.
Result<std::vector<std::int64_t>> make_rows(store::CampaignDoc& doc, const LegacyArchive& archive, const Columns& columns,
                                            const std::string& source) {
    auto writer = store::RowWriter::open(doc, source, archive.rows.size());
    if (!writer) return fail(std::move(writer.error()));
    const auto& order = writer->columns();
    std::vector<std::optional<std::size_t>> place(columns.ids.size());
    for (std::size_t i = 0; i < columns.ids.size(); ++i)
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k].id == columns.ids[i]) place[i] = k;
    std::vector<std::optional<std::string_view>> cells(order.size());
    for (const auto& legacy : archive.rows) {
        std::fill(cells.begin(), cells.end(), std::nullopt);
        for (std::size_t i = 0; i < columns.ids.size() && i < legacy.values.size(); ++i)
            if (place[i] && has_visible(legacy.values[i])) cells[*place[i]] = legacy.values[i];
        if (auto added = writer->add(legacy.phone, cells); !added) return fail(std::move(added.error()));
    }
    auto runs = writer->close();
    if (!runs) return fail(std::move(runs.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(archive.rows.size());
    for (auto [first, last] : *runs)
        for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    doc.view_row_ids.insert(doc.view_row_ids.end(), ids.begin(), ids.end());
    return ids;
}

Result<void> highlight_and_block(store::CampaignDoc& doc, const LegacyArchive& archive,
                                 const std::vector<std::int64_t>& ids, LegacyReport& report) {
    std::vector<store::HighlightAndBlock> entries;
    for (std::size_t i = 0; i < ids.size() && i < archive.rows.size(); ++i) {
        const auto& row = archive.rows[i];
        std::optional<std::int64_t> code;
        if (row.highlight_color) {
            code = highlight_code(*row.highlight_color);
            ++(code ? report.highlighted : report.unknownColors);
        }
        std::optional<std::string> reason;
        if (row.blacklist || row.sended == 2) {
            reason = "blacklist";
            ++report.blacklist;
        } else if (row.sended == 4 || row.npai) {
            reason = "bouncelist";
            ++report.bouncelist;
        }
        if (code || reason) entries.push_back({code, ids[i], reason});
    }
    if (entries.empty()) return {};
    return store::set_highlight_and_block(doc, entries);
}

// One sending per legacy batch of the real log; the tokens that got "ok" there.
Result<std::unordered_set<std::string>> make_sendings(store::CampaignDoc& doc, const LegacyArchive& archive,
                                                      const std::unordered_map<std::int64_t, std::string>& tokens,
                                                      LegacyReport& report) {
    std::vector<std::string> batches;
    std::unordered_map<std::string, std::vector<const LegacyLog*>> entries;
    for (const auto& log : archive.logs) {
        if (log.test_mode) continue;
        auto [it, fresh] = entries.try_emplace(log.batch);
        if (fresh) batches.push_back(log.batch);
        it->second.push_back(&log);
    }
    std::unordered_set<std::string> sent;
    for (const auto& batch : batches) {
        const auto& logs = entries[batch];
        std::optional<std::string> requested;
        std::optional<std::string> scheduled;
        for (const auto* log : logs) {
            if (log->date_sent && (!requested || *log->date_sent < *requested)) requested = log->date_sent;
            if (!scheduled && log->date_planned) scheduled = log->date_planned;
        }
        const std::string requested_at = requested.value_or(std::string());
        const std::string name = i18n::say("Envoi du {when}", {{"when", day_part(requested_at)}});
        // The legacy column is "idlot"; its name without the first two letters keys the batch.
        const std::string snapshot = records::Json{{"legacy", {{"lot", batch}}}}.dump();
        auto id = sending::insert_sending(doc, std::nullopt, "legacy", name, requested_at, scheduled,
                                          static_cast<std::int64_t>(logs.size()), 1, 1, snapshot);
        if (!id) return fail(std::move(id.error()));
        std::vector<store::SendingResult> rows;
        std::int64_t ok = 0;
        for (const auto* log : logs) {
            std::string token;
            if (log->recipient_id)
                if (auto found = tokens.find(*log->recipient_id); found != tokens.end()) token = found->second;
            if (token.empty()) token = store::new_token();
            std::string result = log_result(log->status);
            if (result == "ok") {
                sent.insert(token);
                ++ok;
            }
            rows.push_back({token, log->to, result, log_reason(log->status), std::nullopt});
        }
        if (auto marked = sending::mark_sent(doc, *id, ok, rows); !marked) return fail(std::move(marked.error()));
        ++report.sendings;
    }
    return sent;
}

Result<void> make_functions(store::CampaignDoc& doc, const LegacyArchive& archive, const ColumnMap& column_map,
                            LegacyReport& report, FunctionMap& function_map) {
    auto columns = store::list_columns(doc);
    if (!columns) return fail(std::move(columns.error()));
    std::vector<MergeFunction> list;
    std::unordered_set<std::string> taken;
    auto resolver = [&](std::string_view field) { return resolve_field(field, column_map, *columns); };
    for (const auto& legacy : archive.functions) {
        std::string base = legacy.name;
        for (char& c : base)
            if (c == ':' || c == '{' || c == '}') c = ' ';
        base = trimmed(base);
        auto acceptable = [&](const std::string& name) {
            return !functions::check_name(name, *columns) && !taken.contains(smstext::fold(name));
        };
        std::string name = base;
        if (!acceptable(name)) {
            name = i18n::say("{base} (fonction)", {{"base", base}});
            for (int n = 3; !acceptable(name); ++n) {
                name = i18n::say("{base} (fonction {n})", {{"base", base}, {"n", std::to_string(n)}});
                if (n == 51) break;  // taken without a check after 50 refusals
            }
        }
        taken.insert(smstext::fold(name));
        function_map.emplace_back(trimmed(legacy.name), name);
        MergeFunction function;
        function.name = name;
        if (auto condition = convert_filter(legacy.sql, resolver)) {
            function.rules = std::move(condition->rules);
            function.any = condition->any;
        } else {
            function.legacyCondition = legacy.sql;
            report.functionsToRedo.push_back(name);
        }
        function.ifTrue = legacy.result_ok;
        function.ifFalse = legacy.result_err;
        list.push_back(std::move(function));
    }
    for (auto& function : list) {
        function.ifTrue = convert_merge_fields(function.ifTrue, column_map, function_map).text;
        function.ifFalse = convert_merge_fields(function.ifFalse, column_map, function_map).text;
    }
    report.functions = list.size();
    if (list.empty()) return {};
    return functions::save(doc, list);
}

Result<void> make_message(store::CampaignDoc& doc, const LegacyArchive& archive, const ColumnMap& columns,
                          const FunctionMap& functions, LegacyReport& report) {
    const auto& mailing = archive.mailing;
    std::string text;
    if (mailing.message) {
        std::string brackets = *mailing.message;
        for (auto [from, to] : {std::pair{"((", "["}, std::pair{"))", "]"}}) {
            std::size_t at = 0;
            while ((at = brackets.find(from, at)) != std::string::npos) {
                brackets.replace(at, 2, to);
                at += 1;
            }
        }
        auto converted = convert_merge_fields(brackets, columns, functions);
        text = std::move(converted.text);
        report.unconvertedFields = std::move(converted.unconverted);
    }
    report.message = has_visible(text);
    // The report says these block the sending: as in the check list, only those the message uses do.
    std::erase_if(report.functionsToRedo, [&](const std::string& name) { return !functions::uses(text, name); });
    report.stopRuleChanged = mailing.nodesabo;
    Message message;
    message.sender = mailing.sender;
    message.text = std::move(text);
    message.encoding = mailing.encodage == 1 ? "gsm" : mailing.encodage == 2 ? "unicode" : "auto";
    message.strategy = mailing.strategy == 1 ? "notification" : "commercial";
    message.allowReply = mailing.sender ? false : mailing.allow_reply;
    message.vocalization = mailing.vocalization;
    return store::set_message(doc, message);
}

}  // namespace

fs::path suggested_path(const fs::path& archive_path) {
    fs::path out = archive_path;
    out.replace_extension(".tolvix");
    return out;
}

Result<LegacyReport> convert(store::CampaignDoc& doc, const LegacyArchive& archive, const std::string& source) {
    LegacyReport report;
    auto columns = make_columns(doc, archive, report);
    if (!columns) return fail(std::move(columns.error()));
    std::optional<store::LargeInsertion> large;
    if (archive.rows.size() >= store::kLargeInsertionRows) large.emplace(doc);
    auto ids = make_rows(doc, archive, *columns, source);
    large.reset();
    if (!ids) return fail(std::move(ids.error()));
    report.rows = ids->size();
    if (auto marked = highlight_and_block(doc, archive, *ids, report); !marked) return fail(std::move(marked.error()));

    // One read for all the rows: a statement per row, each in a transaction of its own, costs more than the
    // rows' insertion.
    auto tokens = store::in_transaction(doc.conn, [&] { return store::token_of(doc, *ids); });
    if (!tokens) return fail(std::move(tokens.error()));
    std::unordered_map<std::int64_t, std::string> by_legacy_id;
    for (std::size_t i = 0; i < tokens->size() && i < archive.rows.size(); ++i)
        if (archive.rows[i].recipient_id) by_legacy_id[*archive.rows[i].recipient_id] = (*tokens)[i];

    auto sent = make_sendings(doc, archive, by_legacy_id, report);
    if (!sent) return fail(std::move(sent.error()));

    std::vector<store::SendingResult> uncovered;
    std::vector<std::int64_t> not_sent;
    for (std::size_t i = 0; i < tokens->size() && i < archive.rows.size(); ++i) {
        const auto& row = archive.rows[i];
        if (row.sended == 1 && !sent->contains((*tokens)[i]))
            uncovered.push_back({(*tokens)[i], row.phone, "ok", std::nullopt, std::nullopt});
        // A new row can count as sent only through an "ok" of a legacy batch: the others need no reset.
        if ((row.sended < 1 || row.sended > 4) && sent->contains((*tokens)[i])) not_sent.push_back((*ids)[i]);
    }
    if (!uncovered.empty()) {
        const auto count = static_cast<std::int64_t>(uncovered.size());
        auto id = sending::insert_sending(doc, std::nullopt, "legacy", i18n::tr_string("Envois de l'ancienne version"),
                                          "", std::nullopt, count, 1, 1, std::nullopt);
        if (!id) return fail(std::move(id.error()));
        if (auto marked = sending::mark_sent(doc, *id, count, uncovered); !marked) return fail(std::move(marked.error()));
        ++report.sendings;
    }
    if (!not_sent.empty())
        if (auto reset = store::set_sent_marks(doc, TargetIds{not_sent}, false); !reset) return fail(std::move(reset.error()));
    auto already = store::count_where(doc);
    if (!already) return fail(std::move(already.error()));
    report.alreadySent = *already;

    FunctionMap function_map;
    if (auto made = make_functions(doc, archive, columns->map, report, function_map); !made)
        return fail(std::move(made.error()));
    if (auto made = make_message(doc, archive, columns->map, function_map, report); !made)
        return fail(std::move(made.error()));

    if (archive.filters) {
        if (auto stored = store::set_setting(doc, "filters", *archive.filters); !stored)
            return fail(std::move(stored.error()));
        // The old field filter has no counterpart among the sending filters: it is kept in the setting only,
        // so the report names it for the user to redo.
        const auto& field = (*archive.filters)["legacyField"];
        if (field.is_object()) {
            std::string text = field["text"].is_string() ? field["text"].get<std::string>() : std::string();
            std::string data = field["data"].is_string() ? field["data"].get<std::string>() : std::string();
            report.droppedFilter = text.empty() ? data : data.empty() ? text : text + " : " + data;
        }
    }
    for (const auto& color : archive.colors)
        if (auto code = highlight_code(color.code))
            if (auto named = store::set_highlight_label(doc, *code, color.label); !named)
                return fail(std::move(named.error()));
    if (!archive.test_phones.empty())
        if (auto added = store::add_test_numbers(doc, archive.test_phones); !added) return fail(std::move(added.error()));
    report.testNumbers = archive.test_phones.size();

    if (auto meta = store::set_meta(doc, "legacy_source", source); !meta) return fail(std::move(meta.error()));
    if (archive.guid)
        if (auto meta = store::set_meta(doc, "legacy_guid", *archive.guid); !meta) return fail(std::move(meta.error()));
    if (archive.user_id)
        if (auto meta = store::set_meta(doc, "legacy_user", *archive.user_id); !meta) return fail(std::move(meta.error()));
    report.skippedRows = archive.skipped_rows;

    auto counts = store::count_states(doc);
    if (!counts) return fail(std::move(counts.error()));
    report.invalid = counts->invalid;
    report.duplicate = counts->duplicate;
    if (auto refreshed = store::refresh_view(doc); !refreshed) return fail(std::move(refreshed.error()));
    return report;
}

Result<std::pair<store::CampaignDoc, LegacyReport>> import_legacy(const fs::path& work_folder,
                                                                   const fs::path& archive_path, JetReader reader) {
    auto archive = read_archive(archive_path, work_folder, reader);
    if (!archive) return fail(std::move(archive.error()));
    auto doc = files::new_document(work_folder);
    if (!doc) return fail(std::move(doc.error()));
    const std::string source = archive_path.filename().empty() ? std::string() : lossy(archive_path.filename().string());
    auto report = convert(*doc, *archive, source);
    if (!report) {
        files::close_document(std::move(*doc));
        return fail(std::move(report.error()));
    }
    doc->suggested_path = suggested_path(archive_path);
    return std::pair{std::move(*doc), std::move(*report)};
}

}  // namespace tolvix::legacy
