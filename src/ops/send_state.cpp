/*
 * Builds the send page's object in two stages: it reads everything from the open campaign, then
 * converts what was read to JSON. Sendings found in the file are taken in first, because the
 * recipient count depends on them. The first failure in either stage is returned alone, so no
 * half-filled object leaves here.
 */
#include "ops/send_state.h"

#include "message/sending_message/checks.h"
#include "ops/router.h"
#include "records/codecs/message.h"
#include "records/codecs/sending.h"
#include "sending/plan.h"
#include "sending/records.h"
#include "sending/selection.h"
#include "store/files/files.h"
#include "store/message.h"

namespace tolvix::api {

OpResult send_state(store::CampaignDoc& doc) {
    // The selection counts what another copy saved into the file as sent, and says so once.
    if (auto taken = files::take_in_file_sendings(doc); !taken) return fail(taken.error());
    // Kept in a local until the end; with no notice, "takenIn" is written as null and the key
    // stays present.
    const auto taken_in = files::take_in_notice(doc);
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    // Counted with the filters just read, so the two values in the answer belong together.
    auto selection = sending::count_recipients(doc, *filters);
    if (!selection) return fail(selection.error());
    auto blockers = sending::check_message(doc);
    if (!blockers) return fail(blockers.error());
    auto tests = sending::list_test_numbers(doc);
    if (!tests) return fail(tests.error());
    auto sendings = sending::list_sendings(doc);
    if (!sendings) return fail(sendings.error());
    auto batches = sending::read_batches(doc);
    if (!batches) return fail(batches.error());

    auto filters_json = value_json(*filters);
    if (!filters_json) return filters_json;
    auto selection_json = value_json(*selection);
    if (!selection_json) return selection_json;
    // A campaign without past sendings gives an empty array, not null.
    OrderedJson listed = OrderedJson::array();
    for (const auto& s : *sendings) {
        auto one = value_json(s);
        if (!one) return one;
        listed.push_back(std::move(*one));
    }
    auto batches_json = value_json(*batches);
    if (!batches_json) return batches_json;
    return records::sorted_keys(OrderedJson{{"filters", std::move(*filters_json)},
                                            {"selection", std::move(*selection_json)},
                                            {"blockers", std::move(*blockers)},
                                            {"testNumbers", std::move(*tests)},
                                            {"sendings", std::move(listed)},
                                            {"batches", std::move(*batches_json)},
                                            {"takenIn", taken_in ? OrderedJson(*taken_in) : OrderedJson(nullptr)}});
}

}  // namespace tolvix::api
