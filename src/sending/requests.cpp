/*
 * Turns a run of selected recipients into the JSON body of one request, and the service's reply
 * back into results matched to tokens. body_parts reads from the campaign what the bodies share;
 * build_body and body_text then work without the document and draw each recipient's fields from
 * the same metadata(), one giving a tree and the other its text. On the way back, a TokenMap made
 * from the same recipients in request order lets parse_send_result credit the elements that name
 * no token. The order of recipients and of the reply's lists therefore decides who gets which
 * token.
 */
#include "sending/requests.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "message/sending_message/render.h"
#include "message/smstext_length/smstext.h"
#include "records/codecs/engine.h"
#include "store/columns.h"
#include "store/files/summary.h"
#include "store/message.h"
#include "text/smstext_fold/fold.h"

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
    // Also reached when the scheduled text does not parse: the functions then see the present
    // time, while the body still carries the text as given.
    return local_send_time(std::chrono::system_clock::now());
}

// Built once per send: the carried labels with their cells' order, before normalisation and after, and
// folded as a merge map keys them.
struct Labels {
    // A reference to the caller's list, so a Labels must not outlive the BodyParts it was built
    // from.
    const std::vector<std::string>& raw;
    std::vector<std::string> nfc;
    std::vector<std::string> folded;

    explicit Labels(const std::vector<std::string>& labels) : raw(labels) {
        nfc.reserve(raw.size());
        folded.reserve(raw.size());
        for (const auto& l : raw) {
            // Inside this struct the member nfc hides the function nfc, so the library is called
            // directly.
            nfc.push_back(smstext::to_nfc(l));
            folded.push_back(smstext::fold(l));
        }
    }
};

// A recipient's fields as its body carries them, each normalised name once and in byte order: of two fields
// that normalise alike the later one given wins, as it would in a JSON object.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Fills `out` with recipient i's cells under their labels and, when `values` has names, with the
// functions' results beside them. Clashes are settled twice: first between equal raw names, then
// between names that become equal once normalised.
void metadata(const Labels& labels, const PackedRecipients& pack, std::size_t i, const functions::FunctionValues& values,
              const functions::SendTime& at, Fields& out) {
    out.clear();
    // A recipient with fewer cells than there are labels gets no field for the missing ones: five
    // labels and three cells give three fields.
    const std::size_t n = std::min(labels.raw.size(), pack.cells_of(i));
    if (values.names.empty()) {
        // Without extra fields every name is a label: a later column of the same label wins, as below.
        std::map<std::string_view, std::size_t, std::less<>> last;
        // Labels A, B, A with cells 1, 2, 3 leave A=3 and B=2. The keys are views into labels.raw,
        // which does not change during the call.
        for (std::size_t c = 0; c < n; ++c) last.insert_or_assign(labels.raw[c], c);
        for (const auto& [label, c] : last) out.emplace_back(labels.nfc[c], nfc(pack.cell(i, c)));
    } else {
        std::map<std::string, std::string, std::less<>> named;
        std::vector<std::string> cells;
        cells.reserve(n);
        for (std::size_t c = 0; c < n; ++c) {
            cells.emplace_back(pack.cell(i, c));
            named.insert_or_assign(labels.raw[c], cells.back());
        }
        // As render_rows makes it, with the labels folded once for the whole body.
        functions::MergeMap merge;
        merge.reserve(n + 1);
        for (std::size_t c = 0; c < n; ++c) merge.insert_or_assign(labels.folded[c], cells[c]);
        // A column whose label folds to "phone" keeps its own cell under that key; otherwise the
        // recipient's number, with its plus, stands in.
        if (!pack.msisdn(i).empty() && !merge.contains("phone")) merge.emplace("phone", "+" + std::string(pack.msisdn(i)));
        // A test recipient without a row (nobody selected) satisfies no function.
        const auto row = pack.id(i) > 0 ? std::optional<std::int64_t>(pack.id(i)) : std::nullopt;
        // try_emplace leaves an existing entry alone, so a column wins over a function field of
        // the same raw name.
        for (auto& [field, value] : functions::eval_functions(values, row, merge, at))
            named.try_emplace(std::move(field), std::move(value));
        for (const auto& [key, value] : named) out.emplace_back(nfc(key), nfc(value));
    }
    // Both branches filled the list in byte order of the raw names, and a stable sort keeps that
    // order among names now equal. A label with a decomposed é (65 CC 81) thus stays before the
    // same label with the composed one (C3 A9), and the latter's value is kept.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal names the last one stays.
    std::size_t kept = 0;
    // Names a, b, b, c keep entries 0, 2 and 3, moved to places 0, 1 and 2. The test looks only
    // ahead, so no entry already moved away is compared.
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k + 1 < out.size() && out[k + 1].first == out[k].first) continue;
        // Avoids moving a string onto itself, which could lose its text.
        if (kept != k) out[kept] = std::move(out[k]);
        ++kept;
    }
    out.resize(kept);
}

// A JSON string as json::dump() writes it: UTF-8 kept as it is, the quote, the backslash and the control
// characters escaped, and a text that is not UTF-8 refused as dump() refuses it.
void put_string(std::string& out, std::string_view text) {
    if (!base::valid_utf8(text)) {
        out += json(std::string(text)).dump();  // throws, as the tree's dump would
        return;
    }
    records::detail::emit_string(text, out);
}

// A number given as text, such as "0.05", is not converted and counts as absent.
std::optional<double> number(const json& j) {
    if (!j.is_number()) return std::nullopt;
    return j.get<double>();
}

// Strips a phone down for a lookup by msisdn: "+33 6-00" becomes "33600".
std::string digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Takes the number's next token; the last one stays for any further element of the same number.
std::optional<std::string> take_token(TokenMap& unused, std::string_view msisdn) {
    auto it = unused.find(msisdn);
    // The list can be empty, since parse_recipient_result erases the tokens that the reply names
    // itself.
    if (it == unused.end() || it->second.empty()) return std::nullopt;
    std::string token = it->second.front();
    // Tokens a and b serve three elements as a, b, b.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return token;
}

}  // namespace

TokenMap token_map(const std::vector<SelectedRecipient>& recipients) {
    TokenMap map;
    for (const auto& r : recipients) map[r.msisdn].push_back(r.token);
    return map;
}

TokenMap token_map(const PackedRecipients& recipients, std::size_t from, std::size_t to) {
    TokenMap map;
    for (std::size_t i = from; i < to; ++i) {
        const auto msisdn = recipients.msisdn(i);
        // The map compares views directly, so a key string is built only for a number not met
        // before.
        auto at = map.find(msisdn);
        if (at == map.end()) at = map.emplace(std::string(msisdn), std::vector<std::string>()).first;
        at->second.emplace_back(recipients.token(i));
    }
    return map;
}

Result<BodyParts> body_parts(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                             std::string_view campaign_name, bool test) {
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    // A test does not read the filters and allows duplicates whatever the campaign's own setting.
    bool duplicates = true;
    if (!test) {
        auto filters = store::get_filters(doc);
        if (!filters) return fail(filters.error());
        duplicates = filters->allowDuplicates;
    }
    BodyParts parts;
    parts.labels.reserve(columns.size());
    for (const auto& c : columns) parts.labels.push_back(c.label);
    parts.options = {{"AllowDuplicates", duplicates},
                     {"CampaignName", nfc(campaign_name)},
                     {"Encoding", message->encoding},
                     {"Strategy", message->strategy},
                     {"Vocalization", message->vocalization}};
    parts.message = {{"Text", nfc(message->text)}};
    // The message carries either its sender or the reply flag, never both.
    if (message->sender)
        parts.message["Sender"] = nfc(*message->sender);
    else
        parts.message["AllowReply"] = message->allowReply;
    return parts;
}

json build_body(const BodyParts& parts, const PackedRecipients& recipients, std::size_t from, std::size_t to,
                const std::optional<std::string>& scheduled, const functions::FunctionValues& values) {
    // Taken once, so that date and time functions see the same instant for every recipient of the
    // body.
    const auto at = send_date(scheduled);
    const Labels labels(parts.labels);
    json options = parts.options;
    if (scheduled) options["ScheduledDateTime"] = *scheduled;
    json list = json::array();
    // json has no reserve of its own, hence the underlying array. `from` must not exceed `to`, as
    // the difference is unsigned.
    list.get_ref<json::array_t&>().reserve(to - from);
    Fields fields;
    for (std::size_t i = from; i < to; ++i) {
        std::string phone = "+";
        phone += recipients.msisdn(i);
        metadata(labels, recipients, i, values, at, fields);
        json meta = json::object();
        // The emptied strings stay in `fields` only until metadata() clears it for the next
        // recipient.
        for (auto& [name, value] : fields) meta[std::move(name)] = std::move(value);
        list.push_back({{"MetaData", std::move(meta)}, {"PhoneNumber", std::move(phone)}, {"Token", recipients.token(i)}});
    }
    return json{{"Message", parts.message}, {"Options", std::move(options)}, {"Recipients", std::move(list)}};
}

std::string body_text(const BodyParts& parts, const PackedRecipients& recipients, std::size_t from, std::size_t to,
                      const std::optional<std::string>& scheduled, const functions::FunctionValues& values) {
    const auto at = send_date(scheduled);
    const Labels labels(parts.labels);
    json options = parts.options;
    if (scheduled) options["ScheduledDateTime"] = *scheduled;
    // The keys of every object in byte order, as the tree keeps them.
    std::string out = "{\"Message\":";
    out += parts.message.dump();
    out += ",\"Options\":";
    // "ScheduledDateTime", when set, falls between "Encoding" and "Strategy", because the tree
    // sorts its keys.
    out += options.dump();
    out += ",\"Recipients\":[";
    Fields fields;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ',';
        metadata(labels, recipients, i, values, at, fields);
        out += "{\"MetaData\":{";
        // The names arrive sorted and without repeats, which is what allows writing them straight
        // out; a repeat would put the same key twice in the object.
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f > 0) out += ',';
            put_string(out, fields[f].first);
            out += ':';
            put_string(out, fields[f].second);
        }
        out += "},\"PhoneNumber\":";
        std::string phone = "+";
        phone += recipients.msisdn(i);
        put_string(out, phone);
        out += ",\"Token\":";
        put_string(out, recipients.token(i));
        out += '}';
    }
    out += "]}";
    return out;
}

Result<json> request_fields(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& recipients,
                            std::string_view campaign_name, bool test, const std::optional<std::string>& scheduled,
                            const functions::FunctionValues& values) {
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    auto parts = body_parts(doc, *columns, campaign_name, test);
    if (!parts) return fail(parts.error());
    // As wide as the labels drawn from the same columns, so that cell c belongs to label c; add()
    // drops cells beyond that width.
    PackedRecipients pack(columns->size());
    for (const auto& r : recipients) pack.add(r);
    return build_body(*parts, pack, 0, pack.size(), scheduled, values);
}

// The token is the element's own, taken as it stands even if the map lacks it; else the next one
// for its MSISDN; else the next one for the digits of its PhoneNumber.
std::optional<RecipientResult> parse_recipient_result(const json& element, TokenMap& unused) {
    if (!element.is_object()) return std::nullopt;
    // A field that is missing or not a string reads as empty, so an MSISDN given as a JSON number
    // counts as none.
    auto text = [&](const char* key) -> std::string {
        auto it = element.find(key);
        return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    RecipientResult out;
    std::string msisdn = text("MSISDN");
    // Drops the leading pluses, as the map's keys have none; a text made only of pluses becomes
    // empty.
    msisdn.erase(0, msisdn.find_first_not_of('+') == std::string::npos ? msisdn.size() : msisdn.find_first_not_of('+'));
    const std::string phone = text("PhoneNumber");
    const std::string given = text("Token");
    if (!given.empty()) {
        out.token = given;
        // A token named by the reply is no longer free for the elements of its number that name none.
        for (const auto& number : {msisdn, digits(phone)}) {
            auto it = unused.find(number);
            if (it == unused.end()) continue;
            // With tokens a and b for one number, an element naming b leaves a for a later element
            // that names none. When both forms give the same number, the second pass finds nothing
            // more to erase.
            std::erase(it->second, given);
        }
    } else if (auto token = take_token(unused, msisdn)) {
        out.token = std::move(*token);
    } else if (auto by_phone = take_token(unused, digits(phone))) {
        out.token = std::move(*by_phone);
    } else {
        return std::nullopt;
    }
    // Without an MSISDN the phone is kept as the reply wrote it, plus and spaces included.
    out.phone = msisdn.empty() ? phone : msisdn;
    if (auto it = element.find("FilteredReason"); it != element.end() && it->is_string())
        out.filteredReason = it->get<std::string>();
    if (auto it = element.find("Cost"); it != element.end()) out.cost = number(*it);
    return out;
}

SendResult parse_send_result(const json& reply, const TokenMap& tokens) {
    SendResult out;
    // The result is then empty, with neither a sending id nor an error set.
    if (!reply.is_object()) return out;
    // One working copy serves the three lists, and the caller's map stays whole.
    TokenMap unused = tokens;
    auto read = [&](const char* key, std::vector<RecipientResult>& into) {
        auto it = reply.find(key);
        if (it == reply.end() || !it->is_array()) return;
        for (const auto& element : *it)
            if (auto r = parse_recipient_result(element, unused)) into.push_back(std::move(*r));
    };
    // The order matters for a number sent twice with tokens a and b: a tokenless element under
    // "OK" takes a, and one under "Invalid" then takes b.
    read("OK", out.accepted);
    read("Invalid", out.invalid);
    read("Filtered", out.filtered);
    if (auto it = reply.find("SendingId"); it != reply.end()) {
        // A number is kept as its JSON text, 42 as "42"; an empty string, a null or another type
        // leaves the id unset.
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
