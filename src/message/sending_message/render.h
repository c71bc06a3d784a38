// The message as one recipient reads it: the recipient's merge map, the rendering of a text with it, the
// preview of the message for one row of the view, and the merge fields of the stored message that name nothing.
// Callers hold the document lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "message/functions_merge/fields.h"
#include "message/functions_merge/functions.h"
#include "message/smstext_length/smstext.h"
#include "records/message.h"
#include "records/sending.h"
#include "records/view.h"
#include "store/campaign_doc.h"

namespace tolvix::sending {

// Column values by the fold of their labels (a later label of the same fold wins), then "phone" as "+" and the
// msisdn unless a column took that key or the msisdn is empty.
functions::MergeMap render_rows(const std::vector<std::string>& labels, const std::vector<std::string>& cells,
                                std::string_view msisdn);

// Each field whose whole fold (modifier included) the map holds is replaced; the others stay as written.
std::string render_text(std::string_view text, const functions::MergeMap& map);

// The instant with the computer's local offset at that instant: the send date of a preview or an estimate.
functions::SendTime local_send_time(std::chrono::system_clock::time_point now);

struct Rendered {
    std::string sender;  // "" without a sender
    std::string text;    // with its STOP mention
    SmsAnalysis analysis;
    std::vector<std::string> unknown;  // field texts left in the text, sorted, each once
};

// What the rendering of every recipient shares, prepared once: the folded labels, the text's fields and what
// compute_for_rows gave.
struct RenderPlan {
    struct Field {
        std::size_t begin = 0, end = 0;
        std::string text, key;  // as written, and its whole fold (modifier included)
    };
    Message message;
    std::vector<std::string> keys;
    std::vector<Field> fields;
    functions::FunctionValues values;
};
RenderPlan plan_render(Message message, const std::vector<std::string>& labels, functions::FunctionValues values);

// One recipient's message.
Rendered render_recipient(const RenderPlan& plan, const RecipientRow& row, const functions::SendTime& at);

// The view's row at the index (the last one past the end); none when the view is empty.
Result<std::optional<MessagePreview>> preview(store::CampaignDoc& doc, std::uint64_t index,
                                              const functions::SendTime& at);

// The field texts of the stored sender and text that name nothing (sorted, each once).
Result<std::vector<std::string>> read_message(store::CampaignDoc& doc);

}  // namespace tolvix::sending
