// The anonymisation policy's check on the open campaign, and the anonymisation itself.
#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include <date/date.h>

#include "core/options/diagnostic_log.h"
#include "core/options/options.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "store/blocklist_marks.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/files/summary.h"
#include "store/sendings.h"
#include "store/states.h"

namespace tolvix::api {
namespace {

using namespace std::chrono;

// Thirty days of 86,400 seconds: a policy month is not a calendar month, so 12 months come to 360
// days.
constexpr std::int64_t kMonthSeconds = 2'592'000;

// RFC 3339 first; a date and time without a zone is taken as UTC.
std::optional<sys_time<nanoseconds>> read_moment(const std::string& text) {
    if (auto parsed = files::parse_rfc3339(text)) return parsed->instant;
    std::istringstream in(text);
    sys_seconds moment;
    in >> date::parse("%Y-%m-%dT%H:%M:%S", moment);
    // The reading must stop exactly at the end of the text: anything left after the whole seconds,
    // such as a fraction or a stray letter, refuses the value.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return moment;
}

// Compared in whole seconds, so that no policy length overflows the clock's nanoseconds.
bool older_than(sys_time<nanoseconds> moment, sys_time<nanoseconds> now, std::uint32_t months) {
    const nanoseconds elapsed = now - moment;
    const seconds whole = floor<seconds>(elapsed);
    const seconds limit{static_cast<std::int64_t>(months) * kMonthSeconds};
    // With one month the limit is 2,592,000 seconds: exactly that age is not older, one nanosecond
    // more is. A moment in the future gives a negative age and is never older.
    return whole > limit || (whole == limit && elapsed > whole);
}

}  // namespace

OpResult op_anonymize_check(DocCall& call, Json&) {
    const Anonymize policy = options::current().anonymize;
    auto opened = open_doc(call);
    if (!opened) return fail(opened.error());
    store::CampaignDoc& doc = **opened;
    auto last = store::last_sending_time(doc);
    if (!last) return fail(last.error());
    bool due = false;
    // A disabled policy, an empty view, no sending yet or an unreadable date leaves due false; the
    // reply still carries the policy, the last date and the row count.
    if (policy.enabled && !doc.view_row_ids.empty() && *last) {
        if (auto moment = read_moment(**last))
            due = older_than(*moment, time_point_cast<nanoseconds>(call.now()), policy.months);
    }
    auto counts = store::count_states(doc);
    if (!counts) return fail(counts.error());
    return Json{{"due", due},
                {"ask", policy.ask},
                {"months", policy.months},
                {"lastSendingAt", *last ? Json(**last) : Json(nullptr)},
                {"rows", counts->total}};
}

OpResult op_anonymize_run(DocCall& call, Json&) {
    auto opened = open_doc(call);
    if (!opened) return fail(opened.error());
    store::CampaignDoc& doc = **opened;
    auto removed = store::anonymize(doc);
    if (!removed) return fail(removed.error());
    // A campaign without a path has no file to rewrite; otherwise the removal reaches the file at
    // once, and the reply waits for that save to succeed.
    if (doc.path) {
        if (auto saved = files::save_document(doc); !saved)
            return fail(files::changed_on_disk(saved.error()).value_or(saved.error()));
    }
    // Only the count is logged, nothing about the recipients themselves.
    options::write_diagnostic_log("anonymisation : " + std::to_string(*removed) + " destinataire(s) effacé(s)");
    return info_plus(doc, Json{{"removed", *removed}});
}

}  // namespace tolvix::api
