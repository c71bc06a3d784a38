// A campaign archive of the previous generation (a ZIP holding an Access database and maybe "message.txt", or
// the database itself) read into one in-memory record. The only file made is the extracted copy of the database
// in the given work folder, removed before the read returns, whatever its outcome.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "import/connectors_files/campaign_reader.h"
#include "legacy/jet.h"
#include "records/texts.h"

namespace tolvix::legacy {

struct LegacyRow {
    std::optional<std::int64_t> recipient_id;
    std::optional<std::int64_t> highlight_color;  // only above 0
    std::string phone;                            // trimmed
    std::vector<std::string> values;              // one per LegacyArchive::columns, not trimmed
    std::int64_t sended = 0;
    bool blacklist = false;
    bool npai = false;
};

struct LegacyColor {
    std::int64_t code = 0;
    std::string label;
};

struct LegacyLog {
    std::optional<std::int64_t> recipient_id;
    std::string batch;
    std::string to;
    std::optional<std::string> date_sent;
    std::optional<std::string> date_planned;
    std::int64_t status = 1;
    bool test_mode = false;
};

struct LegacyFunction {
    std::string name;
    std::string sql;
    std::string result_ok;
    std::string result_err;
};

struct LegacyMailing {
    std::optional<std::string> name;
    std::optional<std::string> sender;
    std::optional<std::string> message;
    std::int64_t encodage = 0;
    std::int64_t strategy = 0;
    bool allow_reply = false;
    bool vocalization = false;
    bool nodesabo = false;
};

struct LegacyArchive {
    std::vector<std::string> columns;
    std::vector<LegacyRow> rows;
    std::vector<LegacyColor> colors;
    std::vector<std::string> test_phones;
    std::vector<LegacyLog> logs;
    std::vector<LegacyFunction> functions;
    LegacyMailing mailing;
    std::optional<std::string> guid;
    std::optional<std::string> user_id;
    std::optional<records::Json> filters;
    std::uint64_t skipped_rows = 0;
};

// What the reader asks of the Access database; a seam for tests and the fuzz target, read_jet otherwise.
using JetReader = JetRead (*)(const std::filesystem::path&, const std::vector<std::string>&, const JetLimits&);

Result<LegacyArchive> read_archive(const std::filesystem::path& path, const std::filesystem::path& work_folder,
                                   JetReader reader = nullptr);

// What takes an archive's recipients as the database is read: the user columns (as LegacyArchive::columns) with
// the number of rows the table foresees (a hint, bounded by the database's size), then each row in the order of
// the legacy ids. restart() voids the rows given so far: all of them come again, from the first. Whatever the
// sink was given stands only if the read then succeeds.
class RecipientSink {
public:
    virtual ~RecipientSink() = default;
    virtual void columns(const std::vector<std::string>& names, std::uint64_t foreseen) = 0;
    virtual void row(const LegacyRow& row) = 0;
    virtual void restart() = 0;
};

// As read_archive, the recipients going to `rows` instead of the record, whose rows stay empty: none of them is
// held, unless the table is out of its ids' order (then read again and held to be sorted).
Result<LegacyArchive> read_archive(const std::filesystem::path& path, const std::filesystem::path& work_folder,
                                   RecipientSink& rows, JetReader reader = nullptr);

// The steps after the file is in memory, for the fuzz target: `name` is the file name shown in messages.
Result<LegacyArchive> read_archive_bytes(std::string bytes, const std::filesystem::path& path,
                                         const std::filesystem::path& work_folder, JetReader reader = nullptr);

// The recipients of an archive for the other-campaign import: "Téléphone" and the column names, then each
// recipient's phone and cells; the extracted copy goes to the system's temporary folder.
Result<connectors::CampaignRows> read_campaign_rows(const std::filesystem::path& path);

// Removes the copies of archive databases ("reprise-<token>.edb") that conversions killed mid-way left in the
// folder; a running conversion's copy, in any process, is held locked and stays.
void remove_dead_copies(const std::filesystem::path& folder);

// The database entry's cap: 2^31 bytes or more is refused.
inline constexpr std::uint64_t kMaxDatabase = std::uint64_t{1} << 31;

}  // namespace tolvix::legacy
