/*
 * Writes a legacy archive into a campaign: columns, recipients, sendings, functions, message,
 * settings and marks, with a report of what changed or was lost. The recipients can come straight
 * from the archive reader, through the sink interface, or from a record already in memory; either
 * way the calls run columns, then row for each recipient, then finish. While rows are written,
 * what is kept about them is keyed by their place, counted from 0, and finish translates places
 * into row ids once the writer has closed. Sink methods return nothing, so the first error is
 * stored, later calls do nothing and finish hands it back.
 */
#include "legacy/convert.h"

#include <algorithm>
#include <limits>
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
#include "message/functions_merge/functions.h"
#include "records/codecs/message.h"
#include "sending/records.h"
#include "store/blocklist_marks.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/files/files.h"
#include "store/functions_stored/functions.h"
#include "store/message.h"
#include "store/row_writer.h"
#include "store/rows.h"
#include "store/states.h"
#include "store/token.h"
#include "store/transaction.h"
#include "store/view.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::legacy {
namespace {

namespace fs = std::filesystem;

// Legacy colour values in the order of the campaign's highlight codes 1 to 10.
constexpr std::int64_t kColors[] = {16241537, 10744319, 9356287, 11968255, 10870691,
                                    13454795, 14145497, 2237183, 9265411, 25856};

// The code is the place in the table counted from 1: 16241537 gives 1 and 25856 gives 10. A colour
// not listed gives none.
std::optional<std::int64_t> highlight_code(std::int64_t legacy) {
    for (std::int64_t i = 0; i < 10; ++i)
        if (kColors[i] == legacy) return i + 1;
    return std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

bool has_visible(std::string_view text) { return !i18n::trim_white_space(text).empty(); }

// Valid UTF-8 passes unchanged; other bytes, which a file name may hold on some systems, are
// decoded first.
std::string lossy(const std::string& text) {
    if (base::valid_utf8(text)) return text;
    return import::decode_bytes(text, "UTF-8");
}

// The first ten bytes of the date, or all of it when shorter or when ten bytes would cut a character.
std::string day_part(const std::string& when) {
    if (when.size() <= 10) return when;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so one at index 10 means the cut
    // would fall inside it.
    if ((static_cast<unsigned char>(when[10]) & 0xC0) == 0x80) return when;
    return when.substr(0, 10);
}

// Any status other than 0, 2 and 4 gives "invalid", including 1, the default of a log entry. The
// two "filtered" ones are those for which log_reason has a reason, so the two functions must
// change together.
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

// ids[i] belongs to the i-th archive column, whose pair in the map is at i + 1, since the map
// starts with the phone.
struct Columns {
    ColumnMap map;
    std::vector<std::int64_t> ids;
};

Result<Columns> make_columns(store::CampaignDoc& doc, const std::vector<std::string>& names, LegacyReport& report) {
    // The columns the campaign already has are deleted first, leaving those of the archive alone.
    auto defaults = store::list_columns(doc);
    if (!defaults) return fail(std::move(defaults.error()));
    for (const auto& column : *defaults)
        if (auto gone = store::delete_column(doc, column.id); !gone) return fail(std::move(gone.error()));
    Columns out;
    out.map.emplace_back("__Phone", "phone");
    std::unordered_set<std::string> folds;
    for (const auto& legacy : names) {
        std::string base = trimmed(legacy);
        if (base.empty()) base = i18n::tr_string("Colonne");
        // "phone" is already the label of the map's first pair, so a column that folds to it gets
        // a suffix.
        if (smstext::fold(base) == "phone") base = i18n::say("{base} (ancienne colonne)", {{"base", base}});
        std::string candidate = base;
        // Numbers start at 2 and compare folded names: three columns called "Nom" become "Nom",
        // "Nom (2)" and "Nom (3)".
        for (int n = 2; folds.contains(smstext::fold(candidate)); ++n)
            candidate = base + " (" + std::to_string(n) + ")";
        folds.insert(smstext::fold(candidate));
        // Trimming counts as renaming too, so " Nom " is reported as "Nom".
        if (candidate != legacy) report.renamed.emplace_back(legacy, candidate);
        auto made = store::add_column(doc, candidate);
        if (!made) return fail(std::move(made.error()));
        // The map takes the label the store returned, because resolve_field later compares labels
        // byte for byte.
        out.map.emplace_back(legacy, made->label);
        report.columns.push_back(made->label);
        out.ids.push_back(made->id);
    }
    return out;
}

// One sending per legacy batch of the real log; the tokens that got "ok" there.
// `token_for` gives the token of the row that stands for a legacy id, or nothing.
template <class TokenFor>
Result<std::unordered_set<std::string>> make_sendings(store::CampaignDoc& doc, const LegacyArchive& archive,
                                                      const TokenFor& token_for, LegacyReport& report) {
    // Keeps the batches in the order the log first names them, which the hash map beside it would
    // lose.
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
            // The earliest date wins, compared as text, which follows time when dates are written
            // year first. The planned date is the first one found instead.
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
            if (log->recipient_id) token = token_for(*log->recipient_id);
            // An entry without a recipient, or whose id matches no row, gets a fresh token, so its
            // result still counts in the sending without being tied to a row.
            if (token.empty()) token = store::new_token();
            std::string result = log_result(log->status);
            if (result == "ok") {
                // finish compares these tokens with the rows' own "sended" values to find the
                // sendings the log lacks and the marks to clear.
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

// Works in two passes: the first settles every name and condition, the second converts the result
// texts. A text may refer to a function that comes later in the list, so the name map must be
// complete before any text is converted.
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
        // Relies on check_name giving a true value when it objects, and compares folded names with
        // those already given.
        auto acceptable = [&](const std::string& name) {
            return !functions::check_name(name, *columns) && !taken.contains(smstext::fold(name));
        };
        std::string name = base;
        if (!acceptable(name)) {
            name = i18n::say("{base} (fonction)", {{"base", base}});
            // The plain "(fonction)" is the second choice, so numbering starts at 3. The base
            // name, "(fonction)" and numbers 3 to 50 make the 50 refusals; number 51 is taken as
            // it is, which guarantees that the loop ends.
            for (int n = 3; !acceptable(name); ++n) {
                name = i18n::say("{base} (fonction {n})", {{"base", base}, {"n", std::to_string(n)}});
                if (n == 51) break;  // taken without a check after 50 refusals
            }
        }
        taken.insert(smstext::fold(name));
        // Keyed by the legacy spelling, before characters were replaced, since that is how the
        // legacy texts name the function.
        function_map.emplace_back(trimmed(legacy.name), name);
        MergeFunction function;
        function.name = name;
        if (auto condition = convert_filter(legacy.sql, resolver)) {
            function.rules = std::move(condition->rules);
            function.any = condition->any;
        } else {
            // The condition is kept word for word, and the function is listed for the user to
            // redo.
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
        // Rewrites "((Nom))" as "[Nom]" before the merge fields are converted. Moving on by 1
        // steps over the single character put in place of two.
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
    // A sender name turns replies off, whatever the archive asked for.
    message.allowReply = mailing.sender ? false : mailing.allow_reply;
    message.vocalization = mailing.vocalization;
    return store::set_message(doc, message);
}

// A legacy "sended" value as the steps after the rows read it.
enum class Sended : std::uint8_t { other, sent, kept };  // sent: 1; kept: 2 to 4, left as they are

// The conversion as the recipients come: the columns first, each row written as it comes with only what the
// steps after the rows need of it kept (its legacy id, its marks, its "sended" and, when sent, its phone), then
// the rest of the archive once read. The first store error stops it and comes back from finish.
class Conversion final : public RecipientSink {
public:
    // Into a campaign that the conversion makes in the work folder when the columns come, and closes, its work
    // copy deleted, unless it was taken.
    Conversion(fs::path work_folder, std::string source) : work_folder_(std::move(work_folder)), source_(std::move(source)) {}
    // Into a freshly created campaign.
    Conversion(store::CampaignDoc& doc, std::string source) : doc_(&doc), source_(std::move(source)) {}
    // The writer and the large insertion work on the document, so they go before it is closed.
    // After take there is nothing left to close.
    ~Conversion() override {
        stop_rows();
        if (made_) files::close_document(std::move(*made_));
    }
    // doc_ may point into this object's own made_, so a copy would work on the document of another
    // Conversion.
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Must come before the rows: it makes the document if none was given, then the columns, and
    // opens the writer. An error on the way leaves no writer, and row then ignores what it gets.
    void columns(const std::vector<std::string>& names, std::uint64_t foreseen) override {
        if (error_) return;
        if (!doc_) {
            auto made = files::new_document(work_folder_);
            if (!made) return stop(std::move(made.error()));
            made_.emplace(std::move(*made));
            doc_ = &*made_;
        }
        auto columns = make_columns(*doc_, names, report_);
        if (!columns) return stop(std::move(columns.error()));
        columns_ = std::move(*columns);
        // The count is a hint, used to reserve memory and to choose the large insertion; the real
        // number of rows is counted in row.
        foreseen_ = static_cast<std::size_t>(foreseen);
        if (foreseen_ >= store::kLargeInsertionRows) large_.emplace(*doc_);
        legacy_ids_.reserve(foreseen_);
        sended_.reserve(foreseen_);
        open_rows();
    }

    void row(const LegacyRow& legacy) override {
        if (error_ || !writer_) return;
        // The cells are views into the row being given, so they are cleared and filled again on
        // each call.
        std::fill(cells_.begin(), cells_.end(), std::nullopt);
        // Values that are missing or blank leave their cell empty; the others are stored
        // untrimmed.
        for (std::size_t i = 0; i < columns_.ids.size() && i < legacy.values.size(); ++i)
            if (place_[i] && has_visible(legacy.values[i])) cells_[*place_[i]] = legacy.values[i];
        if (auto added = writer_->add(legacy.phone, cells_); !added) {
            writer_.reset();
            return stop(std::move(added.error()));
        }
        // Taken after the row was added, so a place always stands for a row the writer accepted.
        const std::size_t at = rows_++;
        std::optional<std::int64_t> code;
        if (legacy.highlight_color) {
            code = highlight_code(*legacy.highlight_color);
            ++(code ? report_.highlighted : report_.unknownColors);
        }
        std::optional<std::string> reason;
        // A row gets one reason, and the blacklist comes first: a row with both flags set counts
        // under blacklist alone.
        if (legacy.blacklist || legacy.sended == 2) {
            reason = "blacklist";
            ++report_.blacklist;
        } else if (legacy.sended == 4 || legacy.npai) {
            reason = "bouncelist";
            ++report_.bouncelist;
        }
        if (code || reason) marks_.push_back({code, static_cast<std::int64_t>(at), std::move(reason)});
        if (legacy.recipient_id) legacy_ids_.emplace_back(*legacy.recipient_id, at);
        sended_.push_back(legacy.sended == 1                        ? Sended::sent
                          : legacy.sended >= 2 && legacy.sended <= 4 ? Sended::kept
                                                                     : Sended::other);
        // finish needs the phone when no legacy batch shows this row as sent and a sending has to
        // be made for it.
        if (legacy.sended == 1) sent_phones_.emplace_back(at, legacy.phone);
    }

    // Undoes everything that row accumulates, while the campaign, its columns and the large
    // insertion stay. The old writer is dropped without being closed before a new one opens. State
    // added to row must be reset here too, or it would count twice when the rows come again.
    void restart() override {
        if (error_) return;
        writer_.reset();
        rows_ = 0;
        report_.highlighted = report_.unknownColors = report_.blacklist = report_.bouncelist = 0;
        marks_.clear();
        legacy_ids_.clear();
        sended_.clear();
        sent_phones_.clear();
        open_rows();
    }

    Result<LegacyReport> finish(const LegacyArchive& archive);

    // Valid once, after a successful finish and when the conversion made the document itself. The
    // exchange empties made_, so the destructor does not close the document handed over.
    store::CampaignDoc take() { return std::move(*std::exchange(made_, std::nullopt)); }

private:
    // Keeps the first error, as later ones may merely follow from it.
    void stop(std::string error) {
        if (!error_) error_ = std::move(error);
        stop_rows();
    }
    // Releases in the reverse order of opening. The counts stay, because finish still needs them.
    void stop_rows() {
        writer_.reset();
        large_.reset();
    }

    void open_rows() {
        // Into an empty list the writer knows the counts as it writes: no need to read the rows back.
        auto counts = store::BulkCounts::counted(*doc_);
        if (!counts) return stop(std::move(counts.error()));
        counts_.emplace(std::move(*counts));
        auto writer = store::RowWriter::open(*doc_, *counts_, source_, foreseen_);
        if (!writer) return stop(std::move(writer.error()));
        writer_.emplace(std::move(*writer));
        const auto& order = writer_->columns();
        // Matches the archive's column order to the writer's: with ids 5, 7 and a writer listing
        // 7, 5, the places are 1, 0. A column the writer does not list keeps no place, and row
        // skips it.
        place_.assign(columns_.ids.size(), std::nullopt);
        for (std::size_t i = 0; i < columns_.ids.size(); ++i)
            for (std::size_t k = 0; k < order.size(); ++k)
                if (order[k].id == columns_.ids[i]) place_[i] = k;
        cells_.assign(order.size(), std::nullopt);
    }

    fs::path work_folder_;
    store::CampaignDoc* doc_ = nullptr;
    std::optional<store::CampaignDoc> made_;
    std::string source_;
    std::optional<std::string> error_;
    LegacyReport report_;
    Columns columns_;
    std::size_t foreseen_ = 0;
    std::optional<store::LargeInsertion> large_;
    // Declared before the writer, which holds on to it.
    std::optional<store::BulkCounts> counts_;
    std::optional<store::RowWriter> writer_;
    std::vector<std::optional<std::size_t>> place_;
    std::vector<std::optional<std::string_view>> cells_;
    std::size_t rows_ = 0;
    // Until the rows are written, a mark's id is its row's place among the rows.
    std::vector<store::HighlightAndBlock> marks_;
    std::vector<std::pair<std::int64_t, std::size_t>> legacy_ids_;  // legacy id, place
    std::vector<Sended> sended_;
    std::vector<std::pair<std::size_t, std::string>> sent_phones_;  // place, phone
};

Result<LegacyReport> Conversion::finish(const LegacyArchive& archive) {
    // If the reader never announced columns, the campaign is still made here with an empty
    // recipient list.
    if (!error_ && !doc_) columns(archive.columns, 0);
    if (error_) return fail(*error_);
    store::CampaignDoc& doc = *doc_;
    LegacyReport report = std::move(report_);
    // The writer is closed before anything else is stored, and the large insertion is released
    // even if closing failed, hence the error test two steps later.
    auto runs = writer_->close();
    stop_rows();
    if (!runs) return fail(std::move(runs.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(rows_);
    // Each run includes both ends and follows the order of writing, so ids[place] is the row's id:
    // runs 1 to 3 and 10 to 11 give 1, 2, 3, 10, 11, and place 3 is row 10.
    for (auto [first, last] : *runs)
        for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    report.rows = ids.size();

    for (auto& mark : marks_) {
        const auto at = static_cast<std::size_t>(mark.id);
        // The counts are told of the block by place, while the store below wants the row id, so
        // the id is replaced after this call.
        if (mark.reason) counts_->block(at, *mark.reason);
        mark.id = ids[at];
    }
    if (!marks_.empty())
        if (auto marked = store::set_highlight_and_block(doc, marks_); !marked) return fail(std::move(marked.error()));

    // The tokens only of the rows the sendings may name: those of the log's ids and those marked as sent.
    if (!std::is_sorted(legacy_ids_.begin(), legacy_ids_.end())) std::sort(legacy_ids_.begin(), legacy_ids_.end());
    // Of rows that share a legacy id, the last one stands for it.
    auto place_of = [&](std::int64_t legacy_id) -> std::optional<std::size_t> {
        // Searching with the largest possible place lands just past the last pair of this id. With
        // (7,0), (7,4) and (9,1), id 7 finds (9,1) and steps back to place 4.
        auto at = std::upper_bound(legacy_ids_.begin(), legacy_ids_.end(),
                                   std::pair{legacy_id, std::numeric_limits<std::size_t>::max()});
        if (at == legacy_ids_.begin() || std::prev(at)->first != legacy_id) return std::nullopt;
        return std::prev(at)->second;
    };
    // Must cover every place that token_at is asked for below. The test for log entries therefore
    // mirrors make_sendings, which skips test entries and looks up those with a recipient id.
    std::vector<std::size_t> wanted;
    for (const auto& log : archive.logs)
        if (!log.test_mode && log.recipient_id)
            if (auto at = place_of(*log.recipient_id)) wanted.push_back(*at);
    for (const auto& [at, phone] : sent_phones_) wanted.push_back(at);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<std::int64_t> wanted_ids;
    wanted_ids.reserve(wanted.size());
    for (auto at : wanted) wanted_ids.push_back(ids[at]);
    // One read for all the rows: a statement per row, each in a transaction of its own, costs more than the
    // rows' insertion.
    auto tokens = store::in_transaction(doc.conn, [&] { return store::token_of(doc, wanted_ids); });
    if (!tokens) return fail(std::move(tokens.error()));
    // tokens runs parallel to the sorted wanted list, so a place is found by binary search. A
    // place outside the list would give another row's token.
    auto token_at = [&](std::size_t at) -> const std::string& {
        return (*tokens)[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), at) - wanted.begin())];
    };

    auto sent = make_sendings(
        doc, archive,
        [&](std::int64_t legacy_id) {
            auto at = place_of(legacy_id);
            return at ? token_at(*at) : std::string();
        },
        report);
    if (!sent) return fail(std::move(sent.error()));

    // Rows the archive marks as sent, yet without an "ok" in the log, are gathered into one extra
    // sending with an empty date.
    std::vector<store::SendingResult> uncovered;
    for (const auto& [at, phone] : sent_phones_)
        if (!sent->contains(token_at(at))) uncovered.push_back({token_at(at), phone, "ok", std::nullopt, std::nullopt});
    // A new row can count as sent only through an "ok" of a legacy batch: the others need no reset.
    std::vector<std::int64_t> not_sent;
    // Where the log says "ok" but the row's own value is neither 1 nor 2 to 4, the row's value
    // prevails and its sent mark is cleared.
    for (auto at : wanted)
        if (sended_[at] == Sended::other && sent->contains(token_at(at))) not_sent.push_back(ids[at]);
    if (!uncovered.empty()) {
        const auto count = static_cast<std::int64_t>(uncovered.size());
        auto id = sending::insert_sending(doc, std::nullopt, "legacy", i18n::tr_string("Envois de l'ancienne version"),
                                          "", std::nullopt, count, 1, 1, std::nullopt);
        if (!id) return fail(std::move(id.error()));
        if (auto marked = sending::mark_sent(doc, *id, count, uncovered); !marked) return fail(std::move(marked.error()));
        ++report.sendings;
    }
    // Runs after all sendings are recorded, since recording them is what can mark these rows as
    // sent.
    if (!not_sent.empty())
        if (auto reset = store::set_sent_marks(doc, TargetIds{not_sent}, false); !reset) return fail(std::move(reset.error()));
    // New rows carry no sent mark: without a sending none of them counts as sent.
    if (report.sendings > 0) {
        auto already = store::count_where(doc);
        if (!already) return fail(std::move(already.error()));
        report.alreadySent = *already;
    }

    // Functions come before the message: converting its text needs their final names, and the list
    // of functions to redo is then cut down to those it uses.
    FunctionMap function_map;
    if (auto made = make_functions(doc, archive, columns_.map, report, function_map); !made)
        return fail(std::move(made.error()));
    if (auto made = make_message(doc, archive, columns_.map, function_map, report); !made)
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
            // Joins the two parts when both are there, "Ville" and "Paris" giving "Ville : Paris";
            // otherwise takes the one that is not empty.
            report.droppedFilter = text.empty() ? data : data.empty() ? text : text + " : " + data;
        }
    }
    // Labels of colours without a highlight code are left out.
    for (const auto& color : archive.colors)
        if (auto code = highlight_code(color.code))
            if (auto named = store::set_highlight_label(doc, *code, color.label); !named)
                return fail(std::move(named.error()));
    if (!archive.test_phones.empty())
        if (auto added = store::add_test_numbers(doc, archive.test_phones); !added) return fail(std::move(added.error()));
    report.testNumbers = archive.test_phones.size();

    if (auto meta = store::set_meta(doc, "legacy_source", source_); !meta) return fail(std::move(meta.error()));
    if (archive.guid)
        if (auto meta = store::set_meta(doc, "legacy_guid", *archive.guid); !meta) return fail(std::move(meta.error()));
    if (archive.user_id)
        if (auto meta = store::set_meta(doc, "legacy_user", *archive.user_id); !meta) return fail(std::move(meta.error()));
    report.skippedRows = archive.skipped_rows;

    // The rows' states follow from their numbers and the blocks set above: legacy sendings filter nothing.
    auto counts = counts_->after();
    if (!counts) return fail(std::move(counts.error()));
    report.invalid = counts->invalid;
    report.duplicate = counts->duplicate;
    // When the view shows all rows, the sorted ids are the view, which saves reading it from the
    // store. They are moved away here, so nothing after this may use them.
    if (store::shows_every_row(doc.view)) {
        if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
        doc.view_row_ids = std::move(ids);
    } else if (auto refreshed = store::refresh_view(doc); !refreshed) {
        return fail(std::move(refreshed.error()));
    }
    return report;
}

}  // namespace

// Computes a path beside the archive without touching the disk: "client.zip" gives
// "client.tolvix".
fs::path suggested_path(const fs::path& archive_path) {
    fs::path out = archive_path;
    out.replace_extension(".tolvix");
    return out;
}

// Plays the part of the archive reader for a record already in memory. Errors of columns and row
// surface in finish, so nothing is checked in between.
Result<LegacyReport> convert(store::CampaignDoc& doc, const LegacyArchive& archive, const std::string& source) {
    Conversion conversion(doc, source);
    conversion.columns(archive.columns, archive.rows.size());
    for (const auto& row : archive.rows) conversion.row(row);
    return conversion.finish(archive);
}

Result<std::pair<store::CampaignDoc, LegacyReport>> import_legacy(const fs::path& work_folder,
                                                                   const fs::path& archive_path, JetReader reader) {
    const std::string source = archive_path.filename().empty() ? std::string() : lossy(archive_path.filename().string());
    Conversion conversion(work_folder, source);
    // The rows are written to the new campaign during this call. If it fails, or finish does, the
    // conversion is destroyed with the document still in it, which closes the document.
    auto archive = read_archive(archive_path, work_folder, conversion, reader);
    if (!archive) return fail(std::move(archive.error()));
    auto report = conversion.finish(*archive);
    if (!report) return fail(std::move(report.error()));
    // Taken after finish has succeeded, because from here on the caller owns the document.
    auto doc = conversion.take();
    doc.suggested_path = suggested_path(archive_path);
    return std::pair{std::move(doc), std::move(*report)};
}

}  // namespace tolvix::legacy
