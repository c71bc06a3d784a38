/*
 * Turns the stored batch settings and a recipient total into batch sizes with start times, or into
 * a translated refusal. The start time is checked first, then the total is left whole if batching
 * is off or one batch holds it, and only then are size, count and interval judged. The caller
 * passes the clock in, so the checks of one call all measure from the same instant.
 */
#include "sending/plan.h"

#include "core/timefmt/timefmt.h"
#include "i18n/i18n.h"
#include "ops/core/time_forms.h"
#include "records/codecs/message.h"
#include "store/message.h"

namespace tolvix::sending {

namespace {

using namespace std::chrono;

constexpr seconds kMinLead{300};
constexpr seconds kMaxAhead{7'776'000};
constexpr std::uint64_t kMaxBatches = 100;
// The same 90 days as kMaxAhead, in minutes (7,776,000 / 60); the two must change together.
constexpr std::int64_t kMaxIntervalMinutes = 129'600;

// Rounds up without forming a + b - 1, which could wrap; b must not be zero. 2,500 by 1,000 gives
// 2 + 1 = 3.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::string count(std::uint64_t n) { return i18n::format_count(static_cast<std::int64_t>(n)); }

}  // namespace

Result<Batches> read_batches(store::CampaignDoc& doc) {
    auto stored = store::get_setting(doc, "batches");
    if (!stored) return Error(stored.error());
    if (!*stored) return Batches{};
    auto batches = records::read<Batches>(**stored);
    if (!batches) return Batches{};
    return *batches;
}

files::OffsetTime zoned_now(system_clock::time_point now) {
    return {time_point_cast<nanoseconds>(now), timefmt::zone_offset_minutes(now)};
}

Result<std::vector<PlannedBatch>> plan_batches(const Batches& batches, std::uint64_t total,
                                               std::optional<std::string_view> scheduled, const files::OffsetTime& now) {
    files::OffsetTime start = now;
    if (scheduled) {
        auto read = files::parse_rfc3339(*scheduled);
        if (!read) return fail(i18n::say("Date d'envoi illisible."));
        if (read->instant < now.instant + kMinLead)
            return fail(i18n::say("Un envoi planifié doit partir au moins {min} minutes plus tard.",
                                  {{"min", count(duration_cast<minutes>(kMinLead).count())}}));
        start = *read;
    }
    const auto latest = now.instant + kMaxAhead;
    if (start.instant > latest) return fail(i18n::say("L'envoi ne peut pas être planifié à plus de 90 jours."));
    auto at = [&](std::uint64_t i) -> std::optional<std::string> {
        if (i == 0 && !scheduled) return std::nullopt;
        return api::form_o(start.instant + minutes{batches.intervalMinutes} * static_cast<std::int64_t>(i),
                           start.offset_minutes);
    };

    // A zero or negative size becomes 1 before the comparison. Cast directly, a negative size
    // would be a huge unsigned number and pass for one that holds the whole total. With size 0, a
    // total of 1 still goes out as one batch, while 500 reaches the refusal below.
    const std::uint64_t effective = batches.size >= 1 ? static_cast<std::uint64_t>(batches.size) : 1;
    if (!batches.enabled || effective >= total) return std::vector<PlannedBatch>{{total, at(0)}};
    if (batches.size <= 0) return fail(i18n::say("Indiquez le nombre de SMS par tranche."));
    const std::uint64_t size = effective;
    const std::uint64_t n = ceil_div(total, size);
    // 250,000 recipients by 1,000 make 250 batches; the message then suggests at least 250,000 /
    // 100 = 2,500.
    if (n > kMaxBatches)
        return fail(i18n::say(
            "{n} tranches de {size} : c'est au-delà de {max} tranches. Augmentez la taille des tranches (au moins {min}).",
            {{"n", count(n)}, {"size", count(size)}, {"max", count(kMaxBatches)}, {"min", count(ceil_div(total, kMaxBatches))}}));
    if (batches.intervalMinutes > kMaxIntervalMinutes)
        return fail(i18n::say("Espacement trop grand : l'envoi ne peut pas être planifié à plus de 90 jours."));
    if (batches.intervalMinutes < kMinIntervalMinutes)
        return fail(i18n::say("Espacez les tranches d'au moins {min} minutes.", {{"min", count(kMinIntervalMinutes)}}));
    // Within these bounds (100 batches, 90 days apart) the sums stay far from any overflow.
    const auto last = start.instant + minutes{batches.intervalMinutes} * static_cast<std::int64_t>(n - 1);
    // The interval is positive here, so starts only grow and checking the last one covers them
    // all.
    if (last > latest) {
        const std::string date = timefmt::format_at_offset(time_point_cast<system_clock::duration>(last),
                                                           start.offset_minutes, i18n::tr("%d/%m/%Y à %H:%M"));
        return fail(i18n::say("La dernière tranche partirait le {date} : l'envoi ne peut pas être planifié à plus de "
                              "90 jours. Réduisez l'espacement ou augmentez la taille des tranches.",
                              {{"date", date}}));
    }
    std::vector<PlannedBatch> plan;
    plan.reserve(n);
    // Every batch is full but the last, which takes the rest: 2,500 by 1,000 gives 1,000, 1,000
    // and 500.
    for (std::uint64_t i = 0; i < n; ++i) plan.push_back({i + 1 < n ? size : total - (n - 1) * size, at(i)});
    return plan;
}

}  // namespace tolvix::sending
