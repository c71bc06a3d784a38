/*
 * Keeps the record of sendings in the campaign document and builds the values stored with it. A
 * sending is first inserted as a row; its id is then used to write the outcome and the recipients'
 * results, or to delete it. The campaign name is settled on first use and saved as a setting, so
 * later calls return the same one. Failures of the store are handed back to the caller.
 */
#include "sending/records.h"

#include <unicode/utf8.h>

#include "core/timefmt/timefmt.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "records/codecs/message.h"
#include "records/json_text.h"
#include "store/message.h"
#include "store/sendings.h"
#include "store/token.h"
#include "store/transaction.h"

namespace tolvix::sending {

namespace {

// Counted in code points, not bytes, by char_count and first_chars alike.
constexpr std::size_t kMaxNameChars = 100;

// U8_NEXT moves i past one whole code point, so "é" counts 1 though it takes two bytes. An
// ill-formed sequence also moves i forward and counts as one, so the loop ends on any input.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::int32_t i = 0, size = static_cast<std::int32_t>(text.size()); i < size; ++n) {
        UChar32 c;
        U8_NEXT(text.data(), i, size, c);
        (void)c;
    }
    return n;
}

// The first `chars` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t chars) {
    // Steps exactly as char_count does, so a cut never falls inside a multi-byte sequence and the
    // lengths of both agree. A shorter text comes back whole; the result is a view into `text`.
    std::int32_t i = 0;
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::size_t n = 0; n < chars && i < size; ++n) {
        UChar32 c;
        U8_NEXT(text.data(), i, size, c);
        (void)c;
    }
    return text.substr(0, static_cast<std::size_t>(i));
}

// The end is found by pointer distance, which relies on the trimmed view lying inside `text`. A
// blank text is answered first, since an empty view's pointer need not lie there.
std::string_view trim_end(std::string_view text) {
    std::string_view both = i18n::trim_white_space(text);
    if (both.empty()) return {};
    // trim_white_space removes both ends; the start of this text is already trimmed.
    return text.substr(0, static_cast<std::size_t>(both.data() - text.data()) + both.size());
}

void add_rows(std::vector<store::SendingResult>& out, const std::vector<RecipientResult>& list, const char* result) {
    for (const auto& r : list) out.push_back({r.token, r.phone, result, r.filteredReason, r.cost});
}

}  // namespace

// The caller supplies neither the token, drawn anew for each call, nor the owner, derived from the
// document's work path.
Result<std::int64_t> insert_sending(store::CampaignDoc& doc, std::optional<std::int64_t> group, std::string_view kind,
                                    std::string_view campaign_name, std::string_view requested_at,
                                    const std::optional<std::string>& scheduled_for, std::int64_t recipients,
                                    std::int64_t request, std::int64_t requests,
                                    std::optional<std::string_view> snapshot, std::optional<std::string> intent) {
    return store::insert_sending(doc, {group, std::string(kind), std::string(campaign_name), std::string(requested_at),
                                       scheduled_for, recipients, request, requests,
                                       snapshot ? std::optional<std::string>(*snapshot) : std::nullopt,
                                       store::new_token(), store::owner_of(doc.work_path), std::move(intent)});
}

// mark_sent tallies rows by comparing these same "invalid" and "filtered" labels, so a change of
// spelling has to be made in both places.
std::vector<store::SendingResult> result_rows(const SendResult& result) {
    std::vector<store::SendingResult> out;
    out.reserve(result.accepted.size() + result.invalid.size() + result.filtered.size());
    add_rows(out, result.accepted, "ok");
    add_rows(out, result.invalid, "invalid");
    add_rows(out, result.filtered, "filtered");
    return out;
}

Result<void> record_result(store::CampaignDoc& doc, std::int64_t id, const SendResult& result, bool scheduled) {
    store::SendingOutcome outcome;
    // The order of the tests decides: an error wins even if the reply also carries a sending id,
    // and a reply with neither is "empty". `scheduled` matters only once there is an id and no
    // error.
    outcome.status = result.error ? "error" : !result.sendingId ? "empty" : scheduled ? "scheduled" : "sent";
    outcome.api_sending_id = result.sendingId;
    outcome.nb_ok = static_cast<std::int64_t>(result.accepted.size());
    outcome.nb_invalid = static_cast<std::int64_t>(result.invalid.size());
    outcome.nb_filtered = static_cast<std::int64_t>(result.filtered.size());
    outcome.total_cost = result.totalCost;
    outcome.error = result.error;
    // The row and its recipients together: a reply is written whole or not at all, so it can be written again.
    // Its results take the place of any the row held for its intent.
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        if (auto done = store::set_sending_outcome(doc, id, outcome); !done) return done;
        // Must come before the insert: recording the same reply twice then leaves one set of
        // recipient rows instead of two.
        if (auto cleared = store::delete_sending_results(doc, id); !cleared) return cleared;
        return store::insert_sending_recipients(doc, id, result_rows(result));
    });
}

Result<void> delete_sending(store::CampaignDoc& doc, std::int64_t id) { return store::delete_sending(doc, id); }

// The filtered and invalid totals are counted from `rows`, but the accepted total is taken from
// the caller as given. No transaction is opened here, so the two writes stand or fall together
// only if the caller holds one.
Result<void> mark_sent(store::CampaignDoc& doc, std::int64_t id, std::int64_t accepted,
                       const std::vector<store::SendingResult>& rows) {
    std::int64_t filtered = 0, invalid = 0;
    for (const auto& r : rows) {
        filtered += r.result == "filtered";
        invalid += r.result == "invalid";
    }
    if (auto done = store::set_sending_sent(doc, id, accepted, filtered, invalid); !done) return done;
    return store::insert_sending_recipients(doc, id, rows);
}

Result<std::vector<SendingRecord>> list_sendings(store::CampaignDoc& doc) { return store::list_sendings(doc); }

Result<std::vector<std::string>> list_test_numbers(store::CampaignDoc& doc) { return store::list_test_numbers(doc); }

// Blank entries are dropped and the others trimmed, so " 123 " and "  " leave just "123". Order
// and duplicates are kept.
Result<void> set_test_numbers(store::CampaignDoc& doc, const std::vector<std::string>& phones) {
    std::vector<std::string> wanted;
    for (const auto& phone : phones)
        if (auto trimmed = i18n::trim_white_space(phone); !trimmed.empty()) wanted.emplace_back(trimmed);
    auto current = store::list_test_numbers(doc);
    if (!current) return Error(current.error());
    // An unchanged list causes no write. The comparison includes order, so the same numbers
    // rearranged are stored again.
    if (*current == wanted) return {};
    return store::replace_test_numbers(doc, wanted);
}

Result<std::string> snapshot(const Message& message, const Filters& filters, const Batches& batches,
                             std::size_t batch_count) {
    auto filters_json = records::write<Filters>(filters);
    if (!filters_json) return fail(i18n::say("Erreur interne : {e}", {{"e", filters_json.error()}}));
    records::Json out = {{"sender", message.sender ? records::Json(*message.sender) : records::Json(nullptr)},
                         {"text", message.text},
                         {"encoding", message.encoding},
                         {"strategy", message.strategy},
                         {"allowReply", message.allowReply},
                         {"vocalization", message.vocalization},
                         {"filters", std::move(*filters_json)}};
    // Batch settings are recorded only if the sending was really cut: with batching on but a
    // single batch, the key is absent.
    if (batch_count >= 2) {
        auto batches_json = records::write<Batches>(batches);
        if (!batches_json) return fail(i18n::say("Erreur interne : {e}", {{"e", batches_json.error()}}));
        out["batches"] = std::move(*batches_json);
    }
    return records::to_text(out);
}

// Takes the first name available: the stored setting, the name of the latest real sending that has
// an API id, or a new one made from `base` and the current time.
Result<std::string> campaign_name(store::CampaignDoc& doc, std::string_view base,
                                  std::chrono::system_clock::time_point now) {
    auto stored = store::get_setting(doc, "campaignName");
    if (!stored) return Error(stored.error());
    // A setting that is not a string or is blank counts as absent and is overwritten below. A
    // usable one is returned as stored, untrimmed.
    if (*stored && (*stored)->is_string()) {
        const auto& text = (*stored)->get_ref<const std::string&>();
        if (!i18n::trim_white_space(text).empty()) return text;
    }
    auto sendings = store::list_sendings(doc);
    if (!sendings) return Error(sendings.error());
    // Points into `sendings`, which therefore has to stay alive and unchanged until the name is
    // copied.
    const SendingRecord* latest = nullptr;
    // Newest row first, so ">=" lets the older row win a tie.
    for (const auto& s : *sendings)
        if (s.kind == "real" && s.apiSendingId && (!latest || s.requestedAt >= latest->requestedAt)) latest = &s;
    std::string name = latest ? latest->campaignName : dated_name(base, timefmt::format_in_zone(now, "%d.%m.%Y %Hh%M"));
    // If saving fails the call fails too, so a newly chosen name is not handed out without being
    // stored.
    if (auto kept = store::set_setting(doc, "campaignName", records::Json(name)); !kept) return Error(kept.error());
    return name;
}

// The suffix is kept whole and the base gives way: a 16-character suffix makes a tail of 19,
// leaving 81 characters for the base.
std::string dated_name(std::string_view base, std::string_view suffix) {
    const std::string tail = " - " + std::string(suffix);
    const std::size_t n = char_count(tail);
    // The test keeps the unsigned subtraction from wrapping. A tail of 100 characters or more
    // drops the base entirely and is itself not shortened.
    std::string_view kept = n >= kMaxNameChars ? std::string_view() : first_chars(i18n::trim_white_space(base), kMaxNameChars - n);
    // The cut can fall just after a space, which would otherwise double the one that opens the
    // tail.
    std::string out(trim_end(kept));
    out += tail;
    return out;
}

}  // namespace tolvix::sending
