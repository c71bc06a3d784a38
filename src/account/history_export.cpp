#include "account/history_export.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "account/history.h"
#include "core/diagnostic_log.h"
#include "core/timefmt.h"
#include "export/writer.h"
#include "i18n/i18n.h"
#include "ops/core/time_forms.h"
#include "store/summary.h"
#include "text/phone.h"
#include "tolapi/api_errors.h"

namespace tolvix::account {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kPeriod{2'592'000};

std::string member_text(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto at = object.find(key);
    return at == object.end() ? std::string() : value_text(*at);
}

std::optional<std::string> member_unless_null(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto at = object.find(key);
    if (at == object.end() || at->is_null()) return std::nullopt;
    return value_text(*at);
}

std::string origin_label(const std::string& source) {
    std::string upper = source;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "APP") return i18n::say("Appli web");
    if (upper == "API") return "API";
    if (upper == "SOFTWARE") return i18n::say("Logiciel");
    return source;
}

// Lists of one kind per SendingId text, kept in the order their ids first came.
template <typename T>
struct BySending {
    std::unordered_map<std::string, std::vector<T>> lists;
    std::vector<std::string> order;

    std::vector<T>& at(const std::string& id) {
        auto [it, added] = lists.try_emplace(id);
        if (added) order.push_back(id);
        return it->second;
    }
    void clear() {
        lists.clear();
        order.clear();
    }
};

// What a status standing for a missing sending lends to the record made for it: the first one's dates and sender.
struct FirstStatus {
    std::optional<std::string> sentOn;
    std::string scheduledDate;
    std::string sender;
};

struct Detail {
    BySending<HistoryStatus> statuses;
    BySending<HistoryReply> replies;
    std::unordered_map<std::string, FirstStatus> first;

    void add_statuses(const json& page) {
        if (!page.is_array()) return;
        for (const json& element : page) {
            const std::string id = member_text(element, "SendingId");
            auto& list = statuses.at(id);
            if (list.empty())
                first.try_emplace(id, FirstStatus{member_unless_null(element, "SentOn"),
                                                  member_text(element, "ScheduledDate"), member_text(element, "Sender")});
            list.push_back(read_status(element));
        }
    }
    void add_replies(const json& page) {
        if (!page.is_array()) return;
        for (const json& element : page) replies.at(member_text(element, "SendingId")).push_back(read_reply(element));
    }
    void clear() {
        statuses.clear();
        replies.clear();
        first.clear();
    }
};

// The statuses and replies of every period; the first failure is answered for the caller to decide.
Result<void> read_periods(const tolapi::ApiContext& service, const std::vector<Span>& periods, Detail& detail) {
    for (const Span& period : periods) {
        const std::string start = api::form_u(period.start), end = api::form_u(period.end);
        std::optional<std::string> after;
        for (int page = 0; page < kPagesPerPeriod; ++page) {
            tolapi::Query query{{"start", start}, {"end", end}};
            if (after) query.emplace_back("after", *after);
            auto reply = tolapi::get_with_header(service, "/status", query, "X-Next-After");
            if (!reply) return fail(reply.error());
            detail.add_statuses(reply->first);
            // An empty cursor ends the paging as an absent one does.
            after = std::move(reply->second);
            if (!after || after->empty()) break;
        }
        auto replies = tolapi::get(service, "/replies", {{"start", start}, {"end", end}});
        if (!replies) return fail(replies.error());
        detail.add_replies(*replies);
    }
    return {};
}

// A value, or none for a failure other than the session marker (which is the error).
Result<std::optional<json>> fetch_detail(const tolapi::ApiContext& service, const std::string& id, std::string_view path) {
    auto reply = tolapi::get(service, path, {{"sendingid", id}});
    if (reply) return std::optional<json>(std::move(*reply));
    if (reply.error() == tolapi::AUTH_RETRY) return fail(reply.error());
    options::write_diagnostic_log("Historique : " + std::string(path) + " de " + id + " illisible : " + reply.error());
    return std::optional<json>();
}

}  // namespace

std::string value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

std::string history_date(const std::string& text) {
    auto parsed = files::parse_rfc3339(text);
    if (!parsed) return text;
    return timefmt::format_in_zone(std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->instant),
                                   i18n::tr("%d/%m/%Y %H:%M"));
}

HistorySending read_history_record(const json& record) {
    return {.id = member_text(record, "SendingId"),
            .sentOn = member_unless_null(record, "SentOn"),
            .scheduledDate = member_text(record, "ScheduledDate"),
            .campaign = member_text(record, "Campaign"),
            .sender = member_text(record, "Sender"),
            .sampleMessage = member_text(record, "SampleMessage"),
            .source = member_text(record, "Source")};
}

std::int64_t sort_key(const HistorySending& sending) {
    auto parsed = files::parse_rfc3339(sending.sentOn ? *sending.sentOn : sending.scheduledDate);
    if (!parsed) return std::numeric_limits<std::int64_t>::min();
    return std::chrono::floor<std::chrono::seconds>(parsed->instant).time_since_epoch().count();
}

HistoryStatus read_status(const json& status) {
    return {.recipient = member_text(status, "Recipient"),
            .token = member_text(status, "Token"),
            .message = member_text(status, "Message"),
            .desc = member_text(status, "StatusDesc"),
            .descFr = member_text(status, "StatusDescFr"),
            .updatedOn = member_text(status, "StatusUpdatedOn")};
}

HistoryReply read_reply(const json& reply) {
    return {.token = member_text(reply, "Token"),
            .from = member_text(reply, "From"),
            .message = member_text(reply, "Message"),
            .receivedOn = member_text(reply, "ReceivedOn")};
}

std::vector<HistoryRow> sending_rows(const HistorySending& sending, std::vector<HistoryStatus>* statuses,
                                     const std::vector<HistoryReply>& replies) {
    const std::string date = history_date(sending.sentOn ? *sending.sentOn : sending.scheduledDate);
    const std::string origin = origin_label(sending.source);
    const std::string sender = sending.sender.empty() ? i18n::say("numéro court") : sending.sender;
    std::vector<HistoryRow> rows;
    if (!statuses || statuses->empty()) {
        rows.push_back({date, sending.campaign, origin, sender, "", sending.sampleMessage,
                        i18n::say(statuses ? "aucun détail" : "détail illisible"), "", ""});
        return rows;
    }
    std::unordered_map<std::string, std::vector<std::string>> index;
    for (const HistoryReply& reply : replies) {
        std::string key = reply.token.empty() ? "n:" + phone::normalize(reply.from).msisdn : "t:" + reply.token;
        index[std::move(key)].push_back(history_date(reply.receivedOn) + " : " + reply.message);
    }
    const bool english = i18n::english();
    rows.reserve(statuses->size());
    for (HistoryStatus& status : *statuses) {
        const std::string msisdn = phone::normalize(status.recipient).msisdn;
        std::string answers;
        auto found = index.end();
        if (!status.token.empty()) found = index.find("t:" + status.token);
        if (found == index.end() && !index.empty()) found = index.find("n:" + msisdn);
        if (found != index.end()) {
            for (const std::string& entry : found->second) {
                if (!answers.empty()) answers += '\n';
                answers += entry;
            }
            index.erase(found);
        }
        std::string& preferred = english ? status.desc : status.descFr;
        std::string& other = english ? status.descFr : status.desc;
        rows.push_back({date, sending.campaign, origin, sender, msisdn.empty() ? std::move(status.recipient) : phone::display(msisdn),
                        std::move(status.message), std::move(preferred.empty() ? other : preferred),
                        history_date(status.updatedOn), std::move(answers)});
    }
    return rows;
}

std::vector<Span> detail_periods(std::chrono::sys_seconds start, std::chrono::sys_seconds end) {
    std::vector<Span> periods;
    for (auto from = start; from < end; from += kPeriod) periods.push_back({from, std::min(from + kPeriod, end)});
    return periods;
}

Result<HistoryExportResult> export_history(const tolapi::ApiContext& service, std::int64_t days, const ExportSpec& spec,
                                           std::chrono::system_clock::time_point now) {
    const HistoryWindow window = history_window(days, now);

    auto listed = tolapi::get(service, "/history", {{"start", api::form_u(window.start)}, {"end", api::form_u(window.end)}});
    if (!listed) return fail(listed.error());
    std::vector<HistorySending> sendings;
    if (listed->is_object() && listed->contains("data")) {
        const json& data = (*listed)["data"];
        if (data.is_array())
            for (const json& record : data) sendings.push_back(read_history_record(record));
        else if (data.is_object())
            sendings.push_back(read_history_record(data));
    }
    listed->clear();

    Detail detail;
    if (auto read = read_periods(service, detail_periods(window.start, window.end), detail); !read) {
        if (read.error() == tolapi::AUTH_RETRY) return fail(read.error());
        options::write_diagnostic_log("Historique : détail par période indisponible (" + read.error() +
                                      "), lecture envoi par envoi");
        detail.clear();
    }

    std::unordered_map<std::string, bool> unreadable;
    for (const HistorySending& sending : sendings) {
        if (sending.id.empty() || detail.statuses.lists.contains(sending.id)) continue;
        auto statuses = fetch_detail(service, sending.id, "/status");
        if (!statuses) return fail(statuses.error());
        if (!*statuses) {
            unreadable[sending.id] = true;
        } else {
            auto& list = detail.statuses.at(sending.id);
            if ((*statuses)->is_array())
                for (const json& element : **statuses) list.push_back(read_status(element));
        }
        auto replies = fetch_detail(service, sending.id, "/replies");
        if (!replies) return fail(replies.error());
        if (*replies) {
            auto& list = detail.replies.at(sending.id);
            if ((*replies)->is_array())
                for (const json& element : **replies) list.push_back(read_reply(element));
        }
    }

    std::unordered_map<std::string, bool> listedIds;
    for (const HistorySending& sending : sendings) listedIds[sending.id] = true;
    for (const std::string& id : detail.statuses.order) {
        if (listedIds.contains(id) || detail.statuses.lists[id].empty()) continue;
        const FirstStatus& first = detail.first[id];
        sendings.push_back({.id = id, .sentOn = first.sentOn, .scheduledDate = first.scheduledDate, .campaign = "",
                            .sender = first.sender, .sampleMessage = "", .source = ""});
    }
    std::ranges::stable_sort(sendings, {}, sort_key);

    HistoryExportResult result;
    std::vector<HistoryRow> table;
    // One row per status, or one for a sending without: growing the table would move a million rows again.
    std::size_t expected = 0;
    for (const HistorySending& sending : sendings) {
        auto at = detail.statuses.lists.find(sending.id);
        expected += at == detail.statuses.lists.end() ? 1 : std::max<std::size_t>(1, at->second.size());
    }
    table.reserve(expected);
    for (const HistorySending& sending : sendings) {
        std::vector<HistoryStatus> statuses;
        const bool failed = unreadable.contains(sending.id);
        if (failed) {
            result.failed.push_back(sending.campaign + " (" + history_date(sending.sentOn.value_or("")) + ")");
        } else if (auto at = detail.statuses.lists.find(sending.id); at != detail.statuses.lists.end()) {
            statuses = std::move(at->second);
            detail.statuses.lists.erase(at);
        }
        std::vector<HistoryReply> replies;
        if (auto at = detail.replies.lists.find(sending.id); at != detail.replies.lists.end()) {
            replies = std::move(at->second);
            detail.replies.lists.erase(at);
        }
        auto rows = sending_rows(sending, failed ? nullptr : &statuses, replies);
        std::ranges::move(rows, std::back_inserter(table));
    }

    const std::array<std::string, 9> headings{
        i18n::say("Date d'envoi"), i18n::say("Campagne"),       i18n::say("Origine"),
        i18n::say("Expéditeur"),   i18n::say("Numéro"),         i18n::say("Message envoyé"),
        i18n::say("Statut"),       i18n::say("Statut mis à jour le"), i18n::say("Réponses")};
    auto written = export_::write_file(spec, headings, {}, [&](export_::ExportWriter& writer) -> Result<std::uint64_t> {
        for (const HistoryRow& row : table)
            if (auto done = export_::write_row(writer, row); !done) return fail(done.error());
        return table.size();
    });
    if (!written) return fail(written.error());
    result.path = written->path;
    result.sendings = sendings.size();
    result.rows = table.size();
    return result;
}

}  // namespace tolvix::account
