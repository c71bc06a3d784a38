// Changes to the recipient rows: insertion with normalised numbers, edits, bulk values, deletion, duplication,
// highlight, sent marks, the per-recipient results of a sending, tokens and the clean-up by state. Every change
// goes through the undo triggers; each multi-row change is one transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

struct SendingResult {
    std::string token;
    std::string phone;
    std::string result;  // "ok", "invalid" or "filtered"
    std::optional<std::string> reason;
    std::optional<double> cost;
};

// Through the row writer, in one transaction; the new rows join the view.
Result<std::vector<std::int64_t>> insert_recipients(CampaignDoc& doc, const std::vector<RowIn>& rows,
                                                    const std::optional<std::string>& source);
Result<void> update_row(CampaignDoc& doc, std::int64_t id, const Field& field, const std::string& value);
Result<std::uint64_t> set_cell(CampaignDoc& doc, const Target& target, std::int64_t column, const std::string& value);
Result<std::uint64_t> delete_rows(CampaignDoc& doc, const Target& target);
Result<std::vector<std::int64_t>> duplicate_rows(CampaignDoc& doc, const Target& target);
Result<std::uint64_t> highlight_rows(CampaignDoc& doc, const Target& target, std::optional<std::int64_t> code);
Result<std::uint64_t> set_sent_marks(CampaignDoc& doc, const Target& target, bool sent);
Result<std::uint64_t> mark_tokens_sent(CampaignDoc& doc, const std::vector<std::string>& tokens);
Result<void> insert_sending_recipients(CampaignDoc& doc, std::int64_t sending, const std::vector<SendingResult>& results);
Result<std::vector<std::string>> token_of(CampaignDoc& doc, const std::vector<std::int64_t>& ids);
Result<std::uint64_t> delete_rows_in_state(CampaignDoc& doc, const std::string& state);

}  // namespace tolvix::store
