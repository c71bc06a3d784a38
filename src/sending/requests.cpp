#include "sending/requests.h"

#include <algorithm>
#include <cmath>

#include "message/render.h"
#include "message/smstext.h"
#include "store/columns.h"
#include "store/message.h"
#include "store/summary.h"

namespace tolvix::sending {

using nlohmann::json;

namespace {

std::string nfc(std::string_view text) { return smstext::to_nfc(text); }

// The instant of the batch in the computer's zone, or now when the request leaves at once.
functions::SendTime send_date(const std::optional<std::string>& scheduled) {
    if (scheduled) {
        if (auto parsed = files::parse_rfc3339(*scheduled))
            return local_send_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->instant));
    }
    return local_send_time(std::chrono::system_clock::now());
}

json metadata(const std::vector<std::string>& labels, const SelectedRecipient& r,
              const functions::FunctionValues& values, const functions::SendTime& at) {
    std::map<std::string, std::string, std::less<>> named;
    const std::size_t n = std::min(labels.size(), r.cells.size());
    for (std::size_t i = 0; i < n; ++i) named.insert_or_assign(labels[i], r.cells[i]);
    if (!values.names.empty()) {
        const auto merge = render_rows(labels, r.cells, r.msisdn);
        // A test recipient without a row (nobody selected) satisfies no function.
        const auto row = r.id > 0 ? std::optional<std::int64_t>(r.id) : std::nullopt;
        for (auto& [field, value] : functions::eval_functions(values, row, merge, at))
            named.try_emplace(std::move(field), std::move(value));
    }
    json out = json::object();
    for (const auto& [key, value] : named) out[nfc(key)] = nfc(value);
    return out;
}

std::optional<double> number(const json& j) {
    if (!j.is_number()) return std::nullopt;
    return j.get<double>();
}

std::string digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Takes the number's next token; the last one stays for any further element of the same number.
std::optional<std::string> take_token(TokenMap& unused, std::string_view msisdn) {
    auto it = unused.find(msisdn);
    if (it == unused.end() || it->second.empty()) return std::nullopt;
    std::string token = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return token;
}

}  // namespace

TokenMap token_map(const std::vector<SelectedRecipient>& recipients) {
    TokenMap map;
    for (const auto& r : recipients) map[r.msisdn].push_back(r.token);
    return map;
}

Result<json> request_fields(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& recipients,
                            std::string_view campaign_name, bool test, const std::optional<std::string>& scheduled,
                            const functions::FunctionValues& values) {
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    bool duplicates = true;
    if (!test) {
        auto filters = store::get_filters(doc);
        if (!filters) return fail(filters.error());
        duplicates = filters->allowDuplicates;
    }
    std::vector<std::string> labels;
    labels.reserve(columns->size());
    for (const auto& c : *columns) labels.push_back(c.label);
    const auto at = send_date(scheduled);

    json options = {{"AllowDuplicates", duplicates},
                    {"CampaignName", nfc(campaign_name)},
                    {"Encoding", message->encoding},
                    {"Strategy", message->strategy},
                    {"Vocalization", message->vocalization}};
    if (scheduled) options["ScheduledDateTime"] = *scheduled;
    json sms = {{"Text", nfc(message->text)}};
    if (message->sender)
        sms["Sender"] = nfc(*message->sender);
    else
        sms["AllowReply"] = message->allowReply;
    json list = json::array();
    for (const auto& r : recipients)
        list.push_back({{"MetaData", metadata(labels, r, values, at)}, {"PhoneNumber", "+" + r.msisdn}, {"Token", r.token}});
    return json{{"Message", std::move(sms)}, {"Options", std::move(options)}, {"Recipients", std::move(list)}};
}

Result<std::vector<json>> cost_bodies(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& recipients,
                                      const std::optional<std::string>& scheduled,
                                      const functions::FunctionValues& values) {
    std::vector<json> bodies;
    for (std::size_t from = 0; from < recipients.size(); from += kRequestSize) {
        const auto to = std::min(recipients.size(), from + kRequestSize);
        const std::vector<SelectedRecipient> chunk(recipients.begin() + static_cast<std::ptrdiff_t>(from),
                                                   recipients.begin() + static_cast<std::ptrdiff_t>(to));
        // Fixed, untranslated: the service shows it in the account's history of calculations.
        auto body = request_fields(doc, chunk, "Coût", false, scheduled, values);
        if (!body) return fail(body.error());
        bodies.push_back(std::move(*body));
    }
    return bodies;
}

std::optional<RecipientResult> parse_recipient_result(const json& element, TokenMap& unused) {
    if (!element.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::string {
        auto it = element.find(key);
        return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    RecipientResult out;
    std::string msisdn = text("MSISDN");
    msisdn.erase(0, msisdn.find_first_not_of('+') == std::string::npos ? msisdn.size() : msisdn.find_first_not_of('+'));
    const std::string phone = text("PhoneNumber");
    const std::string given = text("Token");
    if (!given.empty()) {
        out.token = given;
        // A token named by the reply is no longer free for the elements of its number that name none.
        for (const auto& number : {msisdn, digits(phone)}) {
            auto it = unused.find(number);
            if (it == unused.end()) continue;
            std::erase(it->second, given);
        }
    } else if (auto token = take_token(unused, msisdn)) {
        out.token = std::move(*token);
    } else if (auto by_phone = take_token(unused, digits(phone))) {
        out.token = std::move(*by_phone);
    } else {
        return std::nullopt;
    }
    out.phone = msisdn.empty() ? phone : msisdn;
    if (auto it = element.find("FilteredReason"); it != element.end() && it->is_string())
        out.filteredReason = it->get<std::string>();
    if (auto it = element.find("Cost"); it != element.end()) out.cost = number(*it);
    return out;
}

SendResult parse_send_result(const json& reply, const TokenMap& tokens) {
    SendResult out;
    if (!reply.is_object()) return out;
    TokenMap unused = tokens;
    auto read = [&](const char* key, std::vector<RecipientResult>& into) {
        auto it = reply.find(key);
        if (it == reply.end() || !it->is_array()) return;
        for (const auto& element : *it)
            if (auto r = parse_recipient_result(element, unused)) into.push_back(std::move(*r));
    };
    read("OK", out.accepted);
    read("Invalid", out.invalid);
    read("Filtered", out.filtered);
    if (auto it = reply.find("SendingId"); it != reply.end()) {
        if (it->is_string() && !it->get_ref<const std::string&>().empty())
            out.sendingId = it->get<std::string>();
        else if (it->is_number_integer())
            out.sendingId = it->dump();
        else if (it->is_number_float())
            out.sendingId = it->dump();
    }
    if (auto it = reply.find("TotalCost"); it != reply.end()) out.totalCost = number(*it).value_or(0);
    return out;
}

}  // namespace tolvix::sending
