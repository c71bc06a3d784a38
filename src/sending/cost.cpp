#include "sending/cost.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "i18n/white_space.h"
#include "message/functions.h"
#include "message/render.h"
#include "message/sending.h"
#include "message/smstext.h"
#include "store/columns.h"
#include "store/message.h"
#include "text/fold.h"

namespace tolvix::sending {

using nlohmann::json;

namespace {

std::optional<double> decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> rate_prefix(const json& code) {
    if (code.is_number()) return code.dump();
    if (!code.is_string()) return std::nullopt;
    std::string_view text = i18n::trim_white_space(code.get_ref<const std::string&>());
    while (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return std::string(text);
}

std::optional<double> rate_cost(const json& cost) {
    if (cost.is_number()) return cost.get<double>();
    if (!cost.is_string()) return std::nullopt;
    std::string text = cost.get<std::string>();
    std::replace(text.begin(), text.end(), ',', '.');
    return decimal(i18n::trim_white_space(text));
}

// Where each field of a text takes its value when no function or send date is involved: a column's cell, the
// number, or nothing (the field stays as written).
struct FieldSource {
    enum class Kind { column, phone, none } kind = Kind::none;
    std::size_t column = 0;
};

std::vector<FieldSource> field_sources(const RenderPlan& plan) {
    const bool phone_column = std::find(plan.keys.begin(), plan.keys.end(), "phone") != plan.keys.end();
    std::vector<FieldSource> out;
    for (const auto& field : plan.fields) {
        FieldSource source;
        if (auto last = std::find(plan.keys.rbegin(), plan.keys.rend(), field.key); last != plan.keys.rend())
            source = {FieldSource::Kind::column, static_cast<std::size_t>(plan.keys.rend() - last - 1)};
        else if (field.key == "phone" && !phone_column)
            source.kind = FieldSource::Kind::phone;
        out.push_back(source);
    }
    return out;
}

// The merge map's value for a column field when the recipient's cells stop short of the column: the last
// earlier column of the same key that has a cell.
std::optional<std::string_view> column_value(const RenderPlan& plan, std::size_t column,
                                             const std::vector<std::string>& cells) {
    for (std::size_t i = column + 1; i-- > 0;)
        if (plan.keys[i] == plan.keys[column] && i < cells.size()) return cells[i];
    return std::nullopt;
}

std::string render_fast(const RenderPlan& plan, const std::vector<FieldSource>& sources,
                        const SelectedRecipient& r) {
    const std::string_view text = plan.message.text;
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t done = 0;
    for (std::size_t i = 0; i < plan.fields.size(); ++i) {
        const auto& field = plan.fields[i];
        out.append(text.substr(done, field.begin - done));
        std::optional<std::string_view> value;
        if (sources[i].kind == FieldSource::Kind::column) value = column_value(plan, sources[i].column, r.cells);
        if (sources[i].kind == FieldSource::Kind::phone && !r.msisdn.empty()) (out += '+').append(r.msisdn);
        else if (value) out.append(*value);
        else out.append(text.substr(field.begin, field.end - field.begin));
        done = field.end;
    }
    out.append(text.substr(done));
    return out;
}

std::string render_with_functions(const RenderPlan& plan, const SelectedRecipient& r, const functions::SendTime& at) {
    functions::MergeMap map;
    const std::size_t n = std::min(plan.keys.size(), r.cells.size());
    map.reserve(n + 1 + plan.values.names.size());
    for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(plan.keys[i], r.cells[i]);
    if (!r.msisdn.empty() && !map.contains("phone")) map.emplace("phone", "+" + r.msisdn);
    const auto row = r.id > 0 ? std::optional<std::int64_t>(r.id) : std::nullopt;
    for (auto& [field, value] : functions::eval_functions(plan.values, row, map, at))
        map.insert_or_assign(smstext::fold(field), std::move(value));
    const std::string_view text = plan.message.text;
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t done = 0;
    for (const auto& field : plan.fields) {
        out.append(text.substr(done, field.begin - done));
        if (auto hit = map.find(field.key); hit != map.end()) out += hit->second;
        else out.append(text.substr(field.begin, field.end - field.begin));
        done = field.end;
    }
    out.append(text.substr(done));
    return out;
}

// Which STOP mention append_stop gives a recipient: none, the French form, or the link form.
std::size_t stop_form(const Message& message, std::string_view msisdn) {
    if (message.strategy != "commercial" || !message.sender || i18n::trim_white_space(*message.sender).empty())
        return 0;
    return msisdn.starts_with("33") ? 1 : 2;
}

}  // namespace

std::optional<Rate> parse_rate(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto code = element.find("CountryCode");
    auto price = element.find("Cost");
    if (code == element.end() || price == element.end()) return std::nullopt;
    auto prefix = rate_prefix(*code);
    auto cost = rate_cost(*price);
    if (!prefix || !cost || prefix->empty()) return std::nullopt;
    auto country = element.find("Country");
    return Rate{std::move(*prefix), country != element.end() && country->is_string() ? country->get<std::string>() : "",
                *cost};
}

std::vector<Rate> parse_rates(const json& reply) {
    std::vector<Rate> rates;
    if (!reply.is_object()) return rates;
    auto list = reply.find("Rates");
    if (list == reply.end() || !list->is_array()) return rates;
    for (const auto& element : *list)
        if (auto rate = parse_rate(element)) rates.push_back(std::move(*rate));
    std::stable_sort(rates.begin(), rates.end(), [](const Rate& a, const Rate& b) {
        if (a.prefix.size() != b.prefix.size()) return a.prefix.size() > b.prefix.size();
        return a.prefix < b.prefix;
    });
    return rates;
}

Result<std::vector<RecipientCount>> message_parts(store::CampaignDoc& doc,
                                                  const std::vector<SelectedRecipient>& selected) {
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    auto values = functions::compute_for_rows(doc, message->text, std::nullopt);
    if (!values) return fail(values.error());
    std::vector<std::string> labels;
    labels.reserve(columns->size());
    for (const auto& column : *columns) labels.push_back(column.label);
    const RenderPlan plan = plan_render(std::move(*message), labels, std::move(*values));
    const auto mode = smstext::mode_of(plan.message.encoding);
    const auto at = local_send_time(std::chrono::system_clock::now());
    const auto sources = field_sources(plan);
    const bool functions_used = !plan.values.names.empty();

    std::array<std::optional<SmsAnalysis>, 3> by_stop;  // the analysis of the text without fields, per mention
    std::vector<RecipientCount> out;
    out.reserve(selected.size());
    for (const auto& r : selected) {
        SmsAnalysis analysis;
        if (plan.fields.empty()) {
            auto& cached = by_stop[stop_form(plan.message, r.msisdn)];
            if (!cached) cached = smstext::analyze(append_stop(plan.message, plan.message.text, r.msisdn), mode);
            analysis = *cached;
        } else {
            const std::string text = functions_used ? render_with_functions(plan, r, at) : render_fast(plan, sources, r);
            analysis = smstext::analyze(append_stop(plan.message, text, r.msisdn), mode);
        }
        out.push_back({r.msisdn, r.country, analysis.parts, analysis.encoding == "unicode"});
    }
    return out;
}

CostEstimate estimate(const std::vector<RecipientCount>& counts, const std::vector<Rate>& rates) {
    CostEstimate out;
    std::map<std::string, DestinationCost> destinations;  // by prefix, so equal counts keep the prefixes' order
    std::set<std::string> not_covered;
    for (const auto& c : counts) {
        if (out.recipients == 0 || c.parts < out.minParts) out.minParts = c.parts;
        out.maxParts = std::max(out.maxParts, c.parts);
        ++out.recipients;
        out.unicode += c.unicode;
        out.tooLong += c.parts > 8;
        auto rate = std::find_if(rates.begin(), rates.end(),
                                 [&](const Rate& r) { return std::string_view(c.msisdn).starts_with(r.prefix); });
        if (rate == rates.end()) {
            ++out.notCovered;
            not_covered.insert(c.country.empty() ? "+" + c.msisdn.substr(0, 3) : c.country);
            continue;
        }
        auto [at, fresh] = destinations.try_emplace(rate->prefix);
        if (fresh) at->second = {rate->prefix, rate->country, 0, 0, 0};
        at->second.recipients += 1;
        at->second.sms += c.parts;
        at->second.cost += c.parts * rate->cost;
    }
    // Sums of many prices drift off the three decimals a price is shown with (2,500 x 0.05 sums to
    // 124.99999999999504): each destination, like the total, is rounded once its sum is made.
    const auto rounded = [](double c) { return std::round(c * 1000) / 1000; };
    double cost = 0;
    for (auto& [prefix, destination] : destinations) {
        out.sms += destination.sms;
        cost += destination.cost;
        destination.cost = rounded(destination.cost);
        out.byDestination.push_back(std::move(destination));
    }
    std::stable_sort(out.byDestination.begin(), out.byDestination.end(),
                     [](const DestinationCost& a, const DestinationCost& b) { return a.recipients > b.recipients; });
    out.cost = rounded(cost);
    out.notCoveredCountries.assign(not_covered.begin(), not_covered.end());
    return out;
}

Result<CostEstimate> cost_estimate(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& selected,
                                   const std::vector<Rate>& rates) {
    auto counts = message_parts(doc, selected);
    if (!counts) return fail(counts.error());
    return estimate(*counts, rates);
}

}  // namespace tolvix::sending
