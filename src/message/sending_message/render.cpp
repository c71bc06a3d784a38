/*
 * Turns the stored message into what one recipient receives. plan_render does the work that does
 * not depend on the recipient, then render_recipient builds the merge map of one row, fills in the
 * fields, adds the STOP mention and counts the SMS. Labels and field names meet only through
 * smstext::fold, so both sides of a lookup must be folded. preview runs this chain for one row of
 * the view, and read_message checks the stored message without rendering it.
 */
#include "message/sending_message/render.h"

#include <algorithm>
#include <ctime>

#include "message/sending_message/sending.h"
#include "store/columns.h"
#include "store/message.h"
#include "store/view.h"
#include "text/phone_numbers/phone.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::sending {
namespace {

// Keeps the order of the columns, since render_recipient pairs labels and row values by index.
std::vector<std::string> column_labels(const std::vector<ColumnRec>& columns) {
    std::vector<std::string> labels;
    labels.reserve(columns.size());
    for (const auto& column : columns) labels.push_back(column.label);
    return labels;
}

}  // namespace

functions::MergeMap render_rows(const std::vector<std::string>& labels, const std::vector<std::string>& cells,
                                std::string_view msisdn) {
    functions::MergeMap map;
    // Stops at the shorter list, so a label without a cell gets no key and its field counts as
    // unknown.
    const std::size_t n = std::min(labels.size(), cells.size());
    map.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(smstext::fold(labels[i]), cells[i]);
    if (!msisdn.empty() && !map.contains("phone")) map.emplace("phone", "+" + std::string(msisdn));
    return map;
}

std::string render_text(std::string_view text, const functions::MergeMap& map) {
    const auto fields = functions::find_fields(text);
    if (fields.empty()) return std::string(text);
    return functions::replace_fields(text, fields, [&](std::string_view field) -> std::optional<std::string> {
        if (auto hit = map.find(smstext::fold(field)); hit != map.end()) return hit->second;
        return std::nullopt;
    });
}

functions::SendTime local_send_time(std::chrono::system_clock::time_point now) {
    const auto instant = std::chrono::floor<std::chrono::seconds>(now);
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    tzset();  // a TZ changed since the last call is picked up
    // tm_gmtoff is in seconds east of UTC: two hours ahead gives 7200, returned as 120 minutes. If
    // the conversion fails, the offset is 0, which means UTC.
    const long offset = localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
    return {instant, std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds{offset})};
}

RenderPlan plan_render(Message message, const std::vector<std::string>& labels, functions::FunctionValues values) {
    RenderPlan plan;
    // Labels with the same fold are kept as duplicates: dropping one would shift the later keys
    // against the row's values.
    for (const auto& label : labels) plan.keys.push_back(smstext::fold(label));
    for (const auto& field : functions::find_fields(message.text))
        plan.fields.push_back({field.begin, field.end, std::string(field.text), smstext::fold(field.text)});
    // Moved only after the fields were read from it. Their begin and end are offsets into this
    // same text, so plan.message.text must not change afterwards.
    plan.message = std::move(message);
    plan.values = std::move(values);
    return plan;
}

Rendered render_recipient(const RenderPlan& plan, const RecipientRow& row, const functions::SendTime& at) {
    functions::MergeMap map;
    const std::size_t n = std::min(plan.keys.size(), row.values.size());
    map.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(plan.keys[i], row.values[i]);
    if (!row.msisdn.empty() && !map.contains("phone")) map.emplace("phone", "+" + row.msisdn);
    // Function results go in last, so they replace a column or phone value that has the same key.
    for (auto& [field, value] : functions::eval_functions(plan.values, row.id, map, at))
        map.insert_or_assign(smstext::fold(field), std::move(value));

    // render_text with the fields found once; a value that brings braces of its own makes the unknown fields
    // those of the rendered text, as they are shown.
    Rendered out;
    const std::string_view text = plan.message.text;
    std::string rendered;
    rendered.reserve(text.size() + 64);
    bool braces_put_in = false;
    std::size_t done = 0;
    for (const auto& field : plan.fields) {
        rendered.append(text.substr(done, field.begin - done));
        // A key with an empty value is still a hit: the field disappears from the text and is not
        // reported as unknown.
        if (auto hit = map.find(field.key); hit != map.end()) {
            rendered += hit->second;
            // Inserted values are not expanded again. A cell holding "{{ville}}" shows up as such
            // in the text, even when the map has that key.
            braces_put_in = braces_put_in || hit->second.find("{{") != std::string::npos;
        } else {
            rendered.append(text.substr(field.begin, field.end - field.begin));
            if (!field.text.empty()) out.unknown.push_back(field.text);
        }
        done = field.end;
    }
    rendered.append(text.substr(done));
    // The list is rebuilt from the whole rendered text, because braces in a value can also form a
    // field together with the text around them. This comes before the STOP mention and the GSM
    // conversion.
    if (braces_put_in) {
        out.unknown.clear();
        for (const auto& field : functions::find_fields(rendered))
            if (!field.text.empty()) out.unknown.emplace_back(field.text);
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(out.unknown.begin(), out.unknown.end());
    out.unknown.erase(std::unique(out.unknown.begin(), out.unknown.end()), out.unknown.end());
    // Must precede the analysis, so that the mention is counted. In "gsm" mode the text comes back
    // already converted, which leaves the analysis no substituted or dropped characters to list.
    out.text = append_stop(plan.message, rendered, row.msisdn);
    out.analysis = smstext::analyze(out.text, smstext::mode_of(plan.message.encoding));
    // Uses the same map, function results included; fields left in the sender are not added to
    // out.unknown.
    if (plan.message.sender) out.sender = render_text(*plan.message.sender, map);
    return out;
}

Result<std::optional<MessagePreview>> preview(store::CampaignDoc& doc, std::uint64_t index,
                                              const functions::SendTime& at) {
    const std::vector<std::int64_t>& ids = doc.view_row_ids;
    if (ids.empty()) return std::nullopt;
    // The empty check above keeps size() - 1 from wrapping around. With 3 rows, index 7 shows row
    // 2, and the returned index is that 2.
    const std::uint64_t shown = std::min<std::uint64_t>(index, ids.size() - 1);
    auto rows = store::rows_by_ids(doc, {ids[shown]});
    if (!rows) return Error(rows.error());
    // An id of the view whose row is not found gives no preview rather than an error.
    if (rows->empty()) return std::nullopt;
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    auto message = store::get_message(doc);
    if (!message) return Error(message.error());
    const RecipientRow& row = rows->front();
    // Needs the message text, so it has to run before the message is moved into the plan below.
    auto values = functions::compute_for_rows(doc, message->text, row.id);
    if (!values) return Error(values.error());

    Rendered rendered =
        render_recipient(plan_render(std::move(*message), column_labels(*columns), std::move(*values)), row, at);
    return MessagePreview{.index = shown,
                          .total = ids.size(),
                          .rowId = row.id,
                          .phone = row.phone,
                          .msisdn = row.msisdn,
                          .country = row.country,
                          .state = row.state,
                          .sender = std::move(rendered.sender),
                          .text = std::move(rendered.text),
                          .analysis = std::move(rendered.analysis),
                          .unknown = std::move(rendered.unknown),
                          .display = phone::display(row.msisdn)};
}

Result<std::vector<std::string>> read_message(store::CampaignDoc& doc) {
    auto message = store::get_message(doc);
    if (!message) return Error(message.error());
    // The space keeps the end of the sender and the start of the text from forming a field
    // together, as "{" followed by "{nom}}" would.
    return functions::unmatched_fields(doc, message->sender.value_or("") + " " + message->text);
}

}  // namespace tolvix::sending
