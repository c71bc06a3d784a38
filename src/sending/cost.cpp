/*
 * Works out how many SMS parts each recipient's merged message takes and prices them by
 * destination prefix. PartCounter's constructor resolves the message's fields to their sources
 * once; count then runs for each recipient, first adding up character counts known to be plain
 * and, if some piece is not, building the text and analysing it. It fills caches and reuses
 * buffers on the way, so calls on one counter must not overlap. parse_rates sorts the longest
 * prefixes first, and estimate depends on that order, taking the first rate that matches.
 */
#include "sending/cost.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "i18n/country.h"
#include "i18n/white_space.h"
#include "message/functions_merge/functions.h"
#include "message/sending_message/render.h"
#include "message/sending_message/sending.h"
#include "message/smstext_length/smstext.h"
#include "store/columns.h"
#include "store/message.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::sending {

using nlohmann::json;

namespace {

// Brings codes to bare digits as a number starts with them: the number 33 and the text " +33 "
// both give "33". What is left may be empty, which parse_rate refuses.
std::optional<std::string> rate_prefix(const json& code) {
    if (code.is_number()) return code.dump();
    if (!code.is_string()) return std::nullopt;
    std::string_view text = i18n::trim_white_space(code.get_ref<const std::string&>());
    while (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return std::string(text);
}

std::optional<base::Decimal> rate_cost(const json& cost) {
    if (!cost.is_number() && !cost.is_string()) return std::nullopt;
    if (cost.is_string()) {
        // Unicode white space around the price, as the service may write it.
        auto trimmed = i18n::trim_white_space(cost.get_ref<const std::string&>());
        return base::Decimal::parse(trimmed);
    }
    return base::Decimal::from_json(cost);
}

// Which STOP mention append_stop gives a recipient: none, the French form, or the link form.
std::size_t stop_form(const Message& message, std::string_view msisdn) {
    // The result is also the index into stops_ and by_stop_, so a new form needs a slot in both
    // and a sample number in the constructor. A blank sender counts as no sender.
    if (message.strategy != "commercial" || !message.sender || i18n::trim_white_space(*message.sender).empty())
        return 0;
    return msisdn.starts_with("33") ? 1 : 2;
}

// A plain character takes one septet and one unit in every encoding, is kept by the GSM form, and neither
// composes with a neighbour nor decomposes: a message made only of them counts its characters, with no
// analysis. Those are the GSM basic set's characters, which all lie below U+0800.
bool plain(char32_t c) {
    static const auto table = [] {
        std::array<bool, 0x800> t{};
        // The length test keeps out characters such as "[", which GSM writes with an escape as two
        // septets: counted as one, they would make the total too low.
        for (char32_t c = 0; c < t.size(); ++c) t[c] = smstext::gsm_length(c) == 1 && !smstext::gsm_substitute(c);
        return t;
    }();
    return c < table.size() && table[c];
}

// The characters of a text made of plain ones alone; none for any other text.
std::optional<std::uint32_t> count_plain(std::string_view text) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (!plain(b)) return std::nullopt;
            ++i;
            continue;
        }
        // Lead bytes C2 to DF start the two-byte sequences, U+0080 to U+07FF, which is as far as
        // the table of plain goes. Longer sequences, stray continuation bytes and a sequence cut
        // off by the end of the text give none.
        if (b < 0xC2 || b > 0xDF || i + 1 >= text.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(text[i + 1]);
        // Joins five bits of the lead byte and six of the next: "é", C3 A9, gives 3 << 6 | 0x29 =
        // 0xE9.
        if ((c & 0xC0) != 0x80 || !plain(static_cast<char32_t>((b & 0x1F) << 6 | (c & 0x3F)))) return std::nullopt;
        i += 2;
    }
    return n;
}

}  // namespace

std::optional<Rate> parse_rate(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto code = element.find("CountryCode");
    auto price = element.find("Cost");
    if (code == element.end() || price == element.end()) return std::nullopt;
    auto prefix = rate_prefix(*code);
    auto cost = rate_cost(*price);
    // An empty prefix must not get through: each number starts with it, so in estimate it would
    // cover destinations that have no rate.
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
    // An element that cannot be read as a rate is left out, and the others are kept.
    for (const auto& element : *list)
        if (auto rate = parse_rate(element)) rates.push_back(std::move(*rate));
    // Longer prefixes come first so that estimate finds the most specific one: with rates for "33"
    // and "336", the number 33612345678 takes "336". Equal prefixes stay in the order of the
    // reply, so the first one listed is used.
    std::stable_sort(rates.begin(), rates.end(), [](const Rate& a, const Rate& b) {
        if (a.prefix.size() != b.prefix.size()) return a.prefix.size() > b.prefix.size();
        return a.prefix < b.prefix;
    });
    return rates;
}

PartCounter::PartCounter(Message message, const std::vector<ColumnRec>& columns, functions::FunctionValues values,
                         functions::SendTime at)
    : message_(std::move(message)), mode_(smstext::mode_of(message_.encoding)), values_(std::move(values)), at_(at) {
    const auto fields = functions::find_fields(message_.text);
    std::vector<std::string> field_keys;
    // Parallel to fields: the key at i belongs to the field at i. Labels, names and fields are
    // compared through this fold, never as written.
    for (const auto& field : fields) field_keys.push_back(smstext::fold(field.text));
    // The keys the functions and the modifiers look up: a name's own key, and those of the fields inside the
    // results of the functions the text uses. No other key of a merge map is ever read by them.
    std::vector<std::string> named_keys;
    const auto add_named = [&](std::string_view field) {
        const auto split = functions::split_field_modifier(field);
        named_keys.push_back(smstext::fold(split ? split->inner : field));
    };
    for (const auto& name : values_.names) add_named(name);
    // Both results are searched because the one that applies depends on the recipient.
    for (const auto& f : values_.functions)
        for (const std::string* result : {&f.function.ifTrue, &f.function.ifFalse})
            for (const auto& inner : functions::find_fields(*result)) add_named(inner.text);

    const auto listed = [](const std::vector<std::string>& keys, std::string_view key) {
        return std::ranges::find(keys, key) != keys.end();
    };
    for (const auto& column : columns) {
        std::string key = smstext::fold(column.label);
        const bool named = listed(named_keys, key);
        // Columns that neither the text nor a function reads are left out, so callers pass cells
        // for columns() alone, in its order.
        if (!named && !listed(field_keys, key)) continue;
        // The size before the push is the index the column is about to get, in columns_ as in
        // keys_.
        if (named) named_columns_.push_back(columns_.size());
        columns_.push_back(column);
        keys_.push_back(std::move(key));
    }
    named_phone_ = listed(named_keys, "phone");

    for (std::size_t i = 0; i < fields.size(); ++i) {
        Source source;
        source.begin = fields[i].begin;
        source.end = fields[i].end;
        // Collected from last to first, so of several columns with the same key the last one that
        // has a cell wins. The merge map in named_values gives the same result by overwriting.
        for (std::size_t c = keys_.size(); c-- > 0;)
            if (keys_[c] == field_keys[i]) source.columns.push_back(c);
        if (!source.columns.empty()) {
            // A column comes before the recipient's number, and the number before a function's
            // name: a column labelled "phone" hides the number as long as it has a cell.
            source.kind = Source::Kind::column;
        } else if (field_keys[i] == "phone") {
            source.kind = Source::Kind::phone;
        } else {
            // A name's value goes into the merge map under its fold, the latest name of that fold winning.
            for (std::size_t n = values_.names.size(); n-- > 0;)
                if (smstext::fold(values_.names[n]) == field_keys[i]) {
                    source.kind = Source::Kind::named;
                    source.name = n;
                    break;
                }
        }
        sources_.push_back(std::move(source));
    }

    // Cuts the message into the literal text before each field (gaps_) and the field as written
    // (written_), counting each once for all recipients. Two fields give three gaps: the last,
    // pushed after the loop, is the text behind the last field.
    std::size_t done = 0;
    for (const auto& source : sources_) {
        const std::string_view text = message_.text;
        gaps_.push_back(sending::count_plain(text.substr(done, source.begin - done)));
        written_.push_back(sending::count_plain(text.substr(source.begin, source.end - source.begin)));
        done = source.end;
    }
    gaps_.push_back(sending::count_plain(std::string_view(message_.text).substr(done)));
    // The mentions as append_stop writes them; the GSM form leaves plain characters as they are.
    Message bare = message_;
    bare.encoding = "auto";
    // Without a mention all three samples fill slot 0; with one, "33" fills slot 1 and the other
    // two slot 2. A slot left unfilled is one that stop_form cannot return for this message.
    for (const std::string_view sample : {"", "33", "1"}) 
        stops_[stop_form(message_, sample)] = sending::count_plain(append_stop(bare, "", sample));
    // The limits come from analysing an empty text. Any mode but unicode takes the GSM limits,
    // which fit because the quick count accepts only plain characters.
    const auto sizes = smstext::analyze("", mode_ == smstext::Mode::unicode ? smstext::Mode::unicode : smstext::Mode::gsm);
    per_sms_ = sizes.perSms;
    per_part_ = sizes.perPart;
    unicode_ = mode_ == smstext::Mode::unicode;
}

// The result refers to a cached entry or to spare_, which a later call may overwrite, so it has to
// be used before the next call.
const std::vector<std::optional<std::string>>& PartCounter::named_values(std::int64_t id, std::string_view msisdn,
                                                                         std::span<const std::string_view> cells,
                                                                         std::string_view holds) {
    // The values depend on nothing but the rows each function holds and the cells and number they read: most
    // recipients share them with an earlier one.
    const std::optional<std::int64_t> row = id > 0 ? std::optional(id) : std::nullopt;
    // The key starts with the rows' function matches: holds when the caller gives it, else one "1"
    // or "0" for each function, all "0" for a recipient without a positive id.
    key_.clear();
    if (!holds.empty())
        key_.append(holds);
    else
        for (const auto& f : values_.functions) key_ += row && f.matching.contains(*row) ? '1' : '0';
    for (std::size_t c : named_columns_) {
        if (c >= cells.size()) {
            key_ += '-';
            continue;
        }
        // The length before each cell keeps neighbours apart: "ab", "c" gives "2:ab1:c" and "a",
        // "bc" gives "1:a2:bc", where the bare texts would both be "abc". An empty cell is "0:",
        // distinct from the "-" of a missing one.
        key_ += std::to_string(cells[c].size());
        (key_ += ':').append(cells[c]);
    }
    // The number goes into the key only when a function reads it; otherwise it would make nearly
    // each recipient's key different and the cache useless.
    if (named_phone_) (key_ += '+').append(msisdn);
    if (auto hit = named_.find(key_); hit != named_.end()) return hit->second;

    functions::MergeMap map;
    for (std::size_t c : named_columns_)
        if (c < cells.size()) map.insert_or_assign(keys_[c], std::string(cells[c]));
    // Added only if no column has already given "phone", the same precedence as for the message's
    // own fields.
    if (!msisdn.empty() && !map.contains("phone")) map.emplace("phone", "+" + std::string(msisdn));
    std::vector<std::optional<std::string>> out(values_.names.size());
    // A single forward walk pairs results with names, so it needs them in the order of
    // values_.names. A name without a result stays none, and its field is then left as written.
    std::size_t n = 0;
    for (auto& [name, value] : holds.empty() ? functions::eval_functions(values_, row, map, at_)
                                             : functions::eval_functions(values_, holds, map, at_)) {
        while (n < out.size() && values_.names[n] != name) ++n;
        if (n < out.size()) out[n] = std::move(value);
    }
    // Cells that differ on every row would only fill memory.
    constexpr std::size_t kKept = 4096;
    // Once the cache is full, entries already there still serve; new results go to spare_ and are
    // worked out again the next time.
    if (named_.size() >= kKept) return spare_ = std::move(out);
    return named_.emplace(key_, std::move(out)).first->second;
}

std::optional<std::uint32_t> PartCounter::count_plain(std::string_view msisdn,
                                                     std::span<const std::string_view> cells,
                                                     const std::vector<std::optional<std::string>>* named) const {
    // Adds up the mention, the gaps and each field's value. One piece that is not plain makes the
    // whole count none, and count then builds the text instead.
    const auto stop = stops_[stop_form(message_, msisdn)];
    if (!stop || !gaps_.back()) return std::nullopt;
    std::uint32_t n = *stop + *gaps_.back();
    const auto digits = sending::count_plain(msisdn);
    const auto number = digits ? std::optional<std::uint32_t>(*digits + 1) : std::nullopt;  // with its "+"
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const Source& source = sources_[i];
        if (!gaps_[i]) return std::nullopt;
        n += *gaps_[i];
        std::optional<std::uint32_t> value;
        switch (source.kind) {
            case Source::Kind::column: {
                auto present = std::ranges::find_if(source.columns, [&](std::size_t c) { return c < cells.size(); });
                // Without a cell for any of its columns, a field keyed "phone" falls back to the
                // number and any other stays as written. This switch and the one in count must
                // choose the same value for each source, or the two ways would count different
                // texts.
                if (present != source.columns.end()) value = sending::count_plain(cells[*present]);
                else if (keys_[source.columns.front()] == "phone" && !msisdn.empty()) value = number;
                else value = written_[i];
                break;
            }
            case Source::Kind::phone:
                value = msisdn.empty() ? written_[i] : number;
                break;
            case Source::Kind::named:
                // named is not null here: a source of this kind exists only when values_.names has
                // an entry, and count fills named in that case.
                value = (*named)[source.name] ? sending::count_plain(*(*named)[source.name]) : written_[i];
                break;
            case Source::Kind::none:
                value = written_[i];
                break;
        }
        if (!value) return std::nullopt;
        n += *value;
    }
    return n;
}

RecipientCount PartCounter::count(std::int64_t id, std::string_view msisdn, std::string_view country,
                                  std::span<const std::string_view> cells, std::string_view holds) {
    SmsAnalysis analysis;
    // Without fields the text differs between recipients only by its STOP mention, so one analysis
    // for each form serves them all.
    if (sources_.empty()) {
        auto& cached = by_stop_[stop_form(message_, msisdn)];
        if (!cached) cached = smstext::analyze(append_stop(message_, message_.text, msisdn), mode_);
        analysis = *cached;
    } else {
        const std::vector<std::optional<std::string>>* named = nullptr;
        if (!values_.names.empty()) named = &named_values(id, msisdn, cells, holds);
        if (auto chars = count_plain(msisdn, cells, named)) {
            // Rounds up to whole parts. With the usual GSM sizes, 160 alone and 153 when split,
            // 160 characters give 1 part, 161 give (161 + 152) / 153 = 2 and 307 give 3. An empty
            // message takes none.
            const std::uint32_t parts = *chars == 0 ? 0 : *chars <= per_sms_ ? 1 : (*chars + per_part_ - 1) / per_part_;
            return {std::string(msisdn), std::string(country), parts, unicode_};
        }
        const std::string_view text = message_.text;
        // text_ is kept between calls so that its memory is reused; it must be emptied for each
        // recipient.
        text_.clear();
        std::size_t done = 0;
        for (const auto& source : sources_) {
            text_.append(text.substr(done, source.begin - done));
            done = source.end;
            const std::string_view written = text.substr(source.begin, source.end - source.begin);
            switch (source.kind) {
                case Source::Kind::column: {
                    auto present = std::ranges::find_if(source.columns, [&](std::size_t c) { return c < cells.size(); });
                    if (present != source.columns.end()) text_.append(cells[*present]);
                    else if (keys_[source.columns.front()] == "phone" && !msisdn.empty()) (text_ += '+').append(msisdn);
                    else text_.append(written);
                    break;
                }
                case Source::Kind::phone:
                    if (!msisdn.empty()) (text_ += '+').append(msisdn);
                    else text_.append(written);
                    break;
                case Source::Kind::named:
                    if (const auto& value = (*named)[source.name]) text_.append(*value);
                    else text_.append(written);
                    break;
                case Source::Kind::none:
                    text_.append(written);
                    break;
            }
        }
        // The text behind the last field, which the loop does not reach.
        text_.append(text.substr(done));
        analysis = smstext::analyze(append_stop(message_, text_, msisdn), mode_);
    }
    return {std::string(msisdn), std::string(country), analysis.parts, analysis.encoding == "unicode"};
}

Result<PartCounter> part_counter(store::CampaignDoc& doc) {
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    // The message is read here for its text, from which the functions' values are computed; the
    // overload called below reads it again for the counter itself.
    auto values = functions::compute_for_rows(doc, message->text, std::nullopt);
    if (!values) return fail(values.error());
    return part_counter(doc, std::move(*values));
}

Result<PartCounter> part_counter(store::CampaignDoc& doc, functions::FunctionValues values) {
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    // The send time is set once, so functions that depend on it give all recipients the same
    // moment.
    return PartCounter(std::move(*message), *columns, std::move(values),
                       local_send_time(std::chrono::system_clock::now()));
}

Result<std::vector<RecipientCount>> message_parts(store::CampaignDoc& doc,
                                                  const std::vector<SelectedRecipient>& selected) {
    auto counter = part_counter(doc);
    if (!counter) return fail(counter.error());
    auto all = store::list_columns(doc);
    if (!all) return fail(all.error());
    // Each of the counter's columns by its place among all the columns, where a recipient's cells are.
    std::vector<std::size_t> at;
    // Matched by id because the counter holds its own copies of the columns.
    for (const auto& column : counter->columns())
        at.push_back(static_cast<std::size_t>(std::ranges::find(*all, column.id, &ColumnRec::id) - all->begin()));
    std::vector<RecipientCount> out;
    out.reserve(selected.size());
    std::vector<std::string_view> cells;
    for (const auto& r : selected) {
        cells.clear();
        for (std::size_t c : at) {
            // The places in at rise, so after the first one past the recipient's cells the rest
            // are past them too. With at {0, 4} and three cells only the first is passed, and
            // count takes the other as missing.
            if (c >= r.cells.size()) break;
            cells.push_back(r.cells[c]);
        }
        out.push_back(counter->count(r.id, r.msisdn, r.country, cells));
    }
    return out;
}

CostEstimate estimate(const std::vector<RecipientCount>& counts, const std::vector<Rate>& rates) {
    CostEstimate out;
    struct Destination {
        DestinationCost shown;
        base::Decimal cost;
    };
    std::map<std::string, Destination> destinations;  // by prefix, so equal counts keep the prefixes' order
    std::set<std::string> not_covered;
    std::map<std::string, std::string> names;  // of the countries not covered, by code
    for (const auto& c : counts) {
        // The first recipient sets the minimum whatever it is: compared with an initial zero, no
        // count could ever lower it.
        if (out.recipients == 0 || c.parts < out.minParts) out.minParts = c.parts;
        out.maxParts = std::max(out.maxParts, c.parts);
        ++out.recipients;
        out.unicode += c.unicode;
        out.tooLong += c.parts > 8;
        // Takes the first match, so rates must come sorted as parse_rates leaves them.
        auto rate = std::find_if(rates.begin(), rates.end(),
                                 [&](const Rate& r) { return std::string_view(c.msisdn).starts_with(r.prefix); });
        if (rate == rates.end()) {
            ++out.notCovered;
            if (c.country.empty()) {
                // With no country known, the start of the number stands for it: 33612345678 is
                // listed as "+336". The set lists each such start or name once.
                not_covered.insert("+" + c.msisdn.substr(0, 3));
            } else {
                auto [name, fresh] = names.try_emplace(c.country);
                if (fresh) name->second = i18n::country_name(c.country);
                not_covered.insert(name->second);
            }
            // A recipient without a rate has already counted in the minimum, the maximum and the
            // too long ones, but adds nothing to the SMS total or the cost.
            continue;
        }
        auto [at, fresh] = destinations.try_emplace(rate->prefix);
        // The prefix and country are filled in only when the destination is new; a later recipient
        // adds to the totals already there.
        if (fresh) at->second.shown = {rate->prefix, rate->country, 0, 0, 0};
        at->second.shown.recipients += 1;
        at->second.shown.sms += c.parts;
        at->second.cost += rate->cost * c.parts;
    }
    base::Decimal cost;
    for (auto& [prefix, destination] : destinations) {
        out.sms += destination.shown.sms;
        // The total adds the unrounded costs, so it may differ from the sum of the lines shown:
        // two destinations at 0.0004 each show 0.000, while the total, 0.0008, shows 0.001.
        cost += destination.cost;
        destination.shown.cost = destination.cost.rounded(3).to_double();
        out.byDestination.push_back(std::move(destination.shown));
    }
    std::stable_sort(out.byDestination.begin(), out.byDestination.end(),
                     [](const DestinationCost& a, const DestinationCost& b) { return a.recipients > b.recipients; });
    out.cost = cost.rounded(3).to_double();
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
