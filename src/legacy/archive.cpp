/*
 * Reads a campaign of the former application, either a bare Jet database or a ZIP archive that
 * holds one, into a single record. A database inside an archive is first written to a locked copy
 * in the work folder, because the Jet reader works from a path. The tables then stream into a sink
 * that converts recipients one by one and holds the small tables, from which the record is built
 * once the read has ended. With a caller's recipient sink, rows are handed on as they arrive, and
 * a table found out of id order is read a second time, sorted and given again from the start.
 */
#include "legacy/archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "import/decode.h"
#include "import/file_bytes.h"
#include "import/zip_archive.h"
#include "legacy/cells.h"
#include "store/campaign_doc.h"
#include "store/token.h"

namespace tolvix::legacy {
namespace {

namespace fs = std::filesystem;

// 1,048,576 bytes: what message.txt holds beyond this is cut off, without an error.
constexpr std::size_t kMaxMessage = std::size_t{1} << 20;

// In the order they are read; the first failure ends the read.
const std::vector<std::string> kTables = {"ADDRESSES",  "EDB_MAILINGS",  "EDB_PARAMS", "EDB_FILTERS",
                                          "EDB_COLORS", "EDB_FUNCTIONS", "EDB_TESTS",  "EDB_LOGS"};
// Each value is a table's position in kTables and in the read's `wanted`, so the two lists must
// change together.
enum TableIndex { kAddresses, kMailings, kParams, kFilters, kColors, kFunctions, kTests, kLogs };

std::string lossy(const std::string& text) {
    if (base::valid_utf8(text)) return text;
    return import::decode_bytes(text, "UTF-8");
}

// Goes through ICU so that accented column names fold as well, "É" to "é"; the result may differ
// in length from the input.
std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

std::string entry_name(const std::string& raw) {
    if (base::valid_utf8(raw)) return raw;
    // Archives of that time wrote names in the DOS code page without the UTF-8 flag.
    return import::decode_bytes(raw, "ibm-437");
}

bool blank(std::string_view text) { return i18n::trim_white_space(text).empty(); }

// A table's rows read in place, through one index of its column names.
class TableRows {
public:
    // The rows point into `table`, which must outlive this object and stay unchanged.
    explicit TableRows(const JetTable& table) {
        std::vector<std::string> names;
        for (const auto& column : table.columns) names.push_back(lower(column));
        columns_ = std::make_unique<ColumnIndex>(column_index(names));
        rows_.reserve(table.rows.size());
        for (const auto& cells : table.rows) rows_.push_back(Row{columns_.get(), &cells});
    }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    // Needs at least one row; callers test the table's rows first.
    const Row& front() const { return rows_.front(); }

private:
    // On the heap so that the pointer each row holds stays valid when the object is moved.
    std::unique_ptr<ColumnIndex> columns_;
    std::vector<Row> rows_;
};

TableRows table_rows(const JetTable& table) { return TableRows(table); }

std::string text_or_empty(const Row& row, std::string_view name) {
    return cell_text_opt(find_cell(row, name)).value_or(std::string());
}

// `lower_columns` must follow the order of the user columns: value i of the result belongs to
// column i of the header.
LegacyRow address_row(const Row& row, const std::vector<std::string>& lower_columns) {
    LegacyRow out;
    out.recipient_id = cell_to_int(find_cell(row, "__recipientid"));
    auto color = cell_to_int(find_cell(row, "__highlightcolor"));
    // Zero and negative colours are left unset, like an absent one.
    if (color && *color > 0) out.highlight_color = color;
    out.phone = std::string(i18n::trim_white_space(cell_to_text(find_cell(row, "__phone"))));
    for (const auto& name : lower_columns) out.values.push_back(cell_to_text(find_cell(row, name)));
    out.sended = cell_to_int(find_cell(row, "__sended")).value_or(0);
    out.blacklist = cell_is_set(find_cell(row, "__blacklist"));
    out.npai = cell_is_set(find_cell(row, "__npai"));
    return out;
}

LegacyMailing mailing_row(const Row& row) {
    LegacyMailing out;
    out.name = cell_text_opt(find_cell(row, "nom"));
    out.sender = cell_text_opt(find_cell(row, "from"));
    std::string text = cell_to_text(find_cell(row, "messagetxt"));
    // A blank message stays unset, which lets from_database fall back on message.txt.
    if (!blank(text)) out.message = std::move(text);
    out.encodage = cell_to_int(find_cell(row, "encodage")).value_or(0);
    out.strategy = cell_to_int(find_cell(row, "strategy")).value_or(0);
    // The column is looked up under both spellings; either one being set allows replies.
    out.allow_reply = cell_is_set(find_cell(row, "moderepons")) || cell_is_set(find_cell(row, "modereponse"));
    const Cell* voice = find_cell(row, "vocalization");
    // On by default: with the column absent or its cell null the option holds, and only a cell
    // that is present and not set turns it off.
    out.vocalization = !voice || std::holds_alternative<std::monostate>(*voice) || cell_is_set(voice);
    out.nodesabo = cell_is_set(find_cell(row, "nodesabo"));
    return out;
}

// Builds the filter record from one row, where a stored setting counts only if its own switch is
// on. With "colorfilter" set and value_in_set true for 2 and 5, "colors" is [2,5]; with it off,
// the list is empty and "colorNone" is false whatever the row holds.
records::Json filters_row(const Row& row) {
    records::Json colors = records::Json::array();
    const bool by_color = cell_is_set(find_cell(row, "colorfilter"));
    if (by_color)
        for (int n = 1; n <= 10; ++n)
            if (value_in_set(row, n)) colors.push_back(n);
    // Stays JSON null when the switch is off, the text is absent or parse_int gives no number.
    records::Json limit = nullptr;
    if (cell_is_set(find_cell(row, "limitnb")))
        if (auto text = cell_text_opt(find_cell(row, "limitnbtxt")))
            if (auto n = parse_int(*text)) limit = *n;
    // Null when the field filter is off; when it is on, an absent text or data becomes null by
    // itself and the object remains.
    records::Json field = nullptr;
    if (cell_is_set(find_cell(row, "filterfieldactive"))) {
        auto text = cell_text_opt(find_cell(row, "filterfieldtext"));
        auto data = cell_text_opt(find_cell(row, "filterfielddata"));
        field = records::Json{{"text", text ? records::Json(*text) : records::Json(nullptr)},
                              {"data", data ? records::Json(*data) : records::Json(nullptr)}};
    }
    return records::Json{{"colors", std::move(colors)},
                         {"colorNone", by_color && cell_is_set(find_cell(row, "colornone"))},
                         {"limit", std::move(limit)},
                         {"legacyField", std::move(field)}};
}

LegacyLog log_row(const Row& row) {
    LegacyLog out;
    out.recipient_id = cell_to_int(find_cell(row, "recipientid"));
    out.batch = text_or_empty(row, "idlot");
    out.to = text_or_empty(row, "to");
    out.date_sent = row_date(row, "datesend");
    out.date_planned = row_date(row, "dateplanif");
    // A log without a status counts as 1, not 0.
    out.status = cell_to_int(find_cell(row, "status")).value_or(1);
    out.test_mode = cell_is_set(find_cell(row, "testmode"));
    return out;
}

// The user columns of the recipients' table, as stored and lower-cased.
struct UserColumns {
    // Parallel lists: the same position is the same column, `names` for showing and `lower` for
    // finding cells.
    std::vector<std::string> names;
    std::vector<std::string> lower;
};

UserColumns user_columns(const std::vector<std::string>& columns) {
    UserColumns out;
    for (const auto& column : columns) {
        // Columns starting with two underscores are the application's own, such as "__phone", and
        // are read by name in address_row.
        if (column.starts_with("__")) continue;
        out.names.push_back(column);
        out.lower.push_back(lower(column));
    }
    return out;
}

// A row without an id sorts after those with one, by standing in the largest 64-bit value. Equal
// ids compare false both ways, so duplicates count as being in order.
bool before_by_id(const LegacyRow& a, const LegacyRow& b) {
    constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
    return a.recipient_id.value_or(kLast) < b.recipient_id.value_or(kLast);
}

// Past this, the count a table's definition gives is no hint worth following.
constexpr std::uint64_t kMaxForeseenRows = std::uint64_t{1} << 24;
// No Jet row takes fewer bytes of its file than this (its offset in the page, its column count, its null mask).
constexpr std::uint64_t kMinRowBytes = 8;

// The read as it comes: each recipient's row made into its record as it arrives, its cells never held, and
// either handed on while the rows keep their ids' order or held; the other tables held whole.
class ArchiveSink : public JetSink {
public:
    // The row count foretold to the sink is capped by what the file could hold: 80,000 bytes allow
    // at most 10,000 rows, and no size allows more than 16,777,216.
    ArchiveSink(RecipientSink* forward, std::uint64_t database_bytes)
        : forward_(forward), max_rows_(std::min(kMaxForeseenRows, database_bytes / kMinRowBytes)) {}

    JetRead read;                 // the recipients' table without its rows
    std::vector<LegacyRow> rows;  // when not handed on
    bool unsorted = false;        // rows came out of their ids' order: none was handed on past the first such

    void tables(const std::vector<std::string>& names) override { read.tables = names; }
    // An empty slot keeps `wanted` in step with kTables, so that the later tables are still found
    // by their index.
    void absent() override { read.wanted.emplace_back(); }
    void begin_table(const std::string& name, const std::vector<std::string>& columns,
                     std::uint64_t stored_rows) override {
        read.wanted.emplace_back(JetTable{name, columns, {}, 0});
        // True for the first slot alone. It relies on each wanted table being announced in order,
        // by begin_table or by absent.
        in_addresses_ = read.wanted.size() == kAddresses + 1;
        if (!in_addresses_) return;
        std::vector<std::string> names;
        for (const auto& column : columns) names.push_back(lower(column));
        index_ = column_index(names);
        auto user = user_columns(columns);
        lower_columns_ = std::move(user.lower);
        // Given before the first row, and also for a table without rows. The count is a hint for
        // reserving, not a promise.
        if (forward_) forward_->columns(user.names, std::min(stored_rows, max_rows_));
    }
    void row(const std::vector<Cell>& cells) override {
        if (!in_addresses_) return read.wanted.back()->rows.push_back(cells);
        // The table will be read again from its start, so converting the remaining rows would be
        // wasted work.
        if (unsorted) return;
        LegacyRow made = address_row(Row{&index_, &cells}, lower_columns_);
        if (!forward_) return rows.push_back(std::move(made));
        // Compares with the last row handed on. For ids 3, 7, 5 the sink has received 3 and 7 when
        // 5 sets `unsorted`; a repeated 7 would have passed.
        if (last_ && before_by_id(made, *last_)) {
            unsorted = true;
            return;
        }
        // Handed on before the move below empties it; the row is kept for the next comparison.
        forward_->row(made);
        last_ = std::move(made);
    }
    void end_table(std::uint64_t skipped) override {
        read.wanted.back()->skipped = skipped;
        in_addresses_ = false;
    }
    // Only records the outcome; from_database decides which failures end the conversion and how
    // they are worded.
    void finish(JetFailure failure, const std::string& error, const std::string& failed_table) override {
        read.failure = failure;
        read.error = error;
        read.failed_table = failed_table;
    }

private:
    RecipientSink* forward_;
    std::uint64_t max_rows_;
    bool in_addresses_ = false;
    ColumnIndex index_;
    std::vector<std::string> lower_columns_;
    std::optional<LegacyRow> last_;
};

// The record of a read whose recipients' rows went to the sink: held there (and sorted here) or handed on.
Result<LegacyArchive> from_database(ArchiveSink& sink, const std::optional<std::string>& message_bytes) {
    JetRead& read = sink.read;
    if (read.failure == JetFailure::open)
        return fail(i18n::say("Ce fichier n'est pas une campagne Tolvix lisible : {e}", {{"e", read.error}}));
    if (read.failure == JetFailure::list)
        return fail(i18n::say("Base de campagne illisible : {e}", {{"e", read.error}}));
    // Three outcomes: an error when the read broke off before this table, a null pointer when the
    // database does not have it, else a pointer into `read`, which must not change while it is
    // used.
    auto table = [&](TableIndex index) -> Result<JetTable*> {
        if (static_cast<std::size_t>(index) >= read.wanted.size()) {
            if (read.failure == JetFailure::table)
                return fail(i18n::say("Lecture de la table {real} impossible : {e}",
                                      {{"real", read.failed_table}, {"e", read.error}}));
            return nullptr;
        }
        auto& slot = read.wanted[index];
        return slot ? &*slot : nullptr;
    };
    LegacyArchive out;
    auto count = [&](const JetTable* t) {
        if (t) out.skipped_rows += t->skipped;
    };

    // The one table that must exist; without any other, its part of the record keeps its default.
    auto addresses = table(kAddresses);
    if (!addresses) return fail(std::move(addresses.error()));
    if (!*addresses)
        return fail(i18n::say("Cette base ne contient pas de liste de destinataires (table ADDRESSES)."));
    count(*addresses);
    out.columns = user_columns((*addresses)->columns).names;
    // Empty when the rows were handed on. The sort below then has nothing to do, and being stable
    // it otherwise keeps the stored order of rows with equal ids or none.
    out.rows = std::move(sink.rows);
    // The table usually comes in its ids' order already: no rows moved then.
    if (!std::is_sorted(out.rows.begin(), out.rows.end(), before_by_id))
        std::stable_sort(out.rows.begin(), out.rows.end(), before_by_id);

    auto mailings = table(kMailings);
    if (!mailings) return fail(std::move(mailings.error()));
    count(*mailings);
    if (*mailings && !(*mailings)->rows.empty()) {
        // Only the first row describes the campaign; further rows are ignored.
        auto rows = table_rows(**mailings);
        out.mailing = mailing_row(rows.front());
        out.guid = cell_text_opt(find_cell(rows.front(), "guid"));
    }
    // The database's own message wins, and message.txt serves only when that one is absent or
    // blank. A text that cannot be decoded leaves the message unset without failing the read.
    if (!out.mailing.message && message_bytes) {
        auto decoded = import::decode_text(*message_bytes, std::nullopt);
        if (decoded) {
            std::string_view text = decoded->text;
            while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
            if (!blank(text)) out.mailing.message = std::string(text);
        }
    }

    auto params = table(kParams);
    if (!params) return fail(std::move(params.error()));
    count(*params);
    // The temporary rows live until the end of this statement, long enough for the text to be
    // taken out of the first row.
    if (*params && !(*params)->rows.empty()) out.user_id = cell_text_opt(find_cell(table_rows(**params).front(), "userid"));

    auto filters = table(kFilters);
    if (!filters) return fail(std::move(filters.error()));
    count(*filters);
    if (*filters && !(*filters)->rows.empty()) out.filters = filters_row(table_rows(**filters).front());

    auto colors = table(kColors);
    if (!colors) return fail(std::move(colors.error()));
    count(*colors);
    if (*colors)
        for (const auto& row : table_rows(**colors)) {
            auto code = cell_to_int(find_cell(row, "colorcode"));
            auto label = cell_text_opt(find_cell(row, "colorlabel"));
            // A colour needs both its code and its label; a row with only one of them is dropped.
            if (code && label) out.colors.push_back({*code, std::move(*label)});
        }

    auto functions = table(kFunctions);
    if (!functions) return fail(std::move(functions.error()));
    count(*functions);
    if (*functions)
        for (const auto& row : table_rows(**functions)) {
            auto name = cell_text_opt(find_cell(row, "functionname"));
            // A function without a name is dropped, whereas its other texts may be absent and
            // become empty.
            if (!name) continue;
            out.functions.push_back({std::move(*name), text_or_empty(row, "functionsql"),
                                     text_or_empty(row, "functionresultok"), text_or_empty(row, "functionresulterr")});
        }

    auto tests = table(kTests);
    if (!tests) return fail(std::move(tests.error()));
    count(*tests);
    if (*tests)
        for (const auto& row : table_rows(**tests)) {
            // Ten phones at most. Rows without a phone are passed over and do not count towards
            // the ten.
            if (out.test_phones.size() >= 10) break;
            if (auto phone = cell_text_opt(find_cell(row, "__test_phone"))) out.test_phones.push_back(std::move(*phone));
        }

    auto logs = table(kLogs);
    if (!logs) return fail(std::move(logs.error()));
    count(*logs);
    if (*logs)
        for (const auto& row : table_rows(**logs)) out.logs.push_back(log_row(row));
    return out;
}

constexpr std::string_view kCopyPrefix = "reprise-";
constexpr std::string_view kCopySuffix = ".edb";

bool is_copy_name(std::string_view name) {
    if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return false;
    // The token is what remains between prefix and suffix. The two cannot overlap, as the prefix
    // contains no dot, so a name that passed both tests has at least 12 characters and the
    // subtraction does not wrap.
    return store::is_token(name.substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size()));
}

// Tells whether `path` still leads to the open file, by device and inode. lstat does not follow a
// symbolic link, so a link put in its place does not match; a failure of either call counts as no.
bool names_same_file(int fd, const fs::path& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The extracted copy, held with an exclusive flock from its creation to its removal: the lock is what tells
// a running conversion's copy from one a killed conversion left, in this process or any other. Removed on
// every way out.
struct CopyGuard {
    fs::path path;
    store::OpenFile file;
    CopyGuard() = default;
    CopyGuard(CopyGuard&&) = default;
    CopyGuard& operator=(CopyGuard&&) = default;
    ~CopyGuard() {
        // An empty path disarms the guard, which create_copy uses for a name that is no longer its
        // own.
        if (path.empty() || file.fd() < 0) return;
        std::error_code ignored;
        // Runs before the members are destroyed, so the file goes while its lock is still held and
        // no cleaner can take it for a dead copy in between. An error is ignored: the file is then
        // left to remove_dead_copies.
        fs::remove(path, ignored);
    }
};

Result<CopyGuard> create_copy(const fs::path& folder) {
    // The error reported when all eight attempts lose their name to another file or to a cleaner.
    int err = EEXIST;
    for (int attempt = 0; attempt < 8; ++attempt) {
        CopyGuard copy;
        fs::path path = folder / (std::string(kCopyPrefix) + store::new_token() + std::string(kCopySuffix));
        // O_EXCL refuses a name that exists, even as a symbolic link, so the file is certainly
        // new; 0600 keeps its recipients' data from other users.
        copy.file = store::OpenFile(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (copy.file.fd() < 0) {
            err = errno;
            if (err == EEXIST) continue;
            break;
        }
        // Set only once the file has been created, so the guard cannot remove a file that belonged
        // to someone else.
        copy.path = path;
        // A cleaner that took the file between its creation and this lock has removed it: another name.
        if (::flock(copy.file.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            copy.path.clear();
            continue;
        }
        // The lock may have come after a cleaner locked, unlinked and released the file. It would
        // then hold a file without a name, which the database reader could not open by its path.
        if (!names_same_file(copy.file.fd(), path)) {
            copy.path.clear();
            continue;
        }
        return copy;
    }
    return fail(std::system_category().message(err));
}

Result<void> write_copy(int fd, std::string_view bytes) {
    // A write may take fewer bytes than asked, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::system_category().message(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

namespace {

// With `forward`, recipients go to it and the returned record has no rows; with null they are
// returned sorted. `size` only bounds the row count foretold.
Result<LegacyArchive> read_database(const fs::path& database, std::uint64_t size, const std::optional<std::string>& message,
                                    RecipientSink* forward, JetReader reader) {
    ArchiveSink sink(forward, size);
    // A given reader returns the whole read at once, which is replayed through the same sink, so
    // both routes give the same calls.
    if (reader) replay_jet(reader(database, kTables, {}), sink);
    else stream_jet(database, kTables, sink);
    auto out = from_database(sink, message);
    if (!out || !sink.unsorted) return out;
    // Rows out of their ids' order cannot be handed on as they come: read again, held and sorted, and given again.
    auto again = read_database(database, size, message, nullptr, reader);
    if (!again) return again;
    // Makes the sink drop the rows it got before the disorder showed. Its columns are not
    // announced again and must survive the restart.
    forward->restart();
    for (const auto& row : again->rows) forward->row(row);
    // The rows have been handed over, so the record comes back without them as it does after an
    // ordered read.
    again->rows = {};
    return again;
}

Result<LegacyArchive> read_archive_from(std::string bytes, const fs::path& path, const fs::path& work_folder,
                                        RecipientSink* forward, JetReader reader) {
    // ZIP records start with the letters "PK". Anything else is taken for a bare database and read
    // from `path`, and a file that is neither is refused by the Jet reader.
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != 'K') {
        const std::uint64_t size = bytes.size();
        // Frees the file's bytes before the read, which does not use them; the size is taken
        // first.
        bytes = {};
        return read_database(path, size, std::nullopt, forward, reader);
    }

    const std::string name = path.filename().empty() ? std::string() : lossy(path.filename().string());
    // The archive reads from `bytes`, which must stay untouched until the entries have been
    // extracted.
    auto archive = import::ZipArchive::open_bytes_listing(bytes);
    if (!archive)
        return fail(i18n::say("« {name} » est incomplet : son enregistrement a sans doute été interrompu. Pendant un "
                              "enregistrement, l'ancienne application garde une copie « {name}.save » dans le même "
                              "dossier : essayez de reprendre cette copie.",
                              {{"name", name}}));
    // The first entry in archive order whose name ends in ".edb" wins, in whatever folder and
    // letter case: "Data/EDB.EDB" qualifies.
    std::optional<std::size_t> database;
    for (std::size_t i = 0; i < archive->count() && !database; ++i) {
        auto raw = archive->raw_name(i);
        // A name that climbs out of the archive marks a crafted file: never the database.
        if (!raw || import::ZipArchive::leaves_archive(*raw)) continue;
        if (lower(entry_name(*raw)).ends_with(".edb")) database = i;
    }
    if (!database) return fail(i18n::say("Cette archive ne contient pas de base de campagne (edb.edb)."));
    auto extraction = [](const std::string& e) { return fail(i18n::say("Extraction impossible : {e}", {{"e", e}})); };
    std::string content;
    // Grown piece by piece, a database is copied again at each doubling; the header's size may lie, and the
    // stream checks the real one.
    if (auto stated = archive->size_index(*database)) content.reserve(std::min(*stated, kMaxDatabase - 1));
    // Sets a stop at the limit apart from a failure of the stream, since the sink's false looks
    // the same for every reason.
    bool too_large = false;
    auto read = archive->stream_index(*database, [&](std::string_view piece) {
        // Tested before appending, so the content stays below kMaxDatabase whatever size the
        // header stated.
        if (content.size() + piece.size() >= kMaxDatabase) {
            too_large = true;
            return false;
        }
        content.append(piece);
        return true;
    });
    if (!read) return extraction(read.error());
    if (too_large)
        return fail(
            i18n::say("Base de campagne trop volumineuse dans cette archive (plus de 2 Go) : reprise refusée."));

    std::optional<std::string> message;
    // Matched as a whole name, so only an entry at the archive's root with exactly this spelling
    // is taken.
    if (auto index = archive->locate_exact("message.txt")) {
        std::string text;
        auto got = archive->stream_index(*index, [&](std::string_view piece) {
            // The sink stops as soon as the text is full, so the subtraction does not wrap. With
            // 1,048,000 bytes held, a piece of 4,096 adds its first 576 and ends the stream.
            text.append(piece.substr(0, kMaxMessage - text.size()));
            return text.size() < kMaxMessage;
        });
        // The message is optional: an entry that cannot be read is ignored and does not fail the
        // conversion.
        if (got && !text.empty()) message = std::move(text);
    }
    // The archive still refers to these bytes, so no entry may be read from here on. Releasing
    // them keeps the file from sitting in memory beside the extracted database.
    bytes.clear();
    bytes.shrink_to_fit();

    std::error_code made;
    fs::create_directories(work_folder, made);
    if (made) return fail(i18n::say("Dossier de travail inaccessible : {e}", {{"e", made.message()}}));
    remove_dead_copies(work_folder);
    // Lives until this function returns, so the copy is removed only after read_database has
    // finished, on failures as well.
    auto copy = create_copy(work_folder);
    if (!copy) return extraction(copy.error());
    if (auto written = write_copy(copy->file.fd(), content); !written) return extraction(written.error());
    // Taken before the content is released; the database is read from the copy from here on.
    const std::uint64_t size = content.size();
    content.clear();
    content.shrink_to_fit();
    return read_database(copy->path, size, message, forward, reader);
}

}  // namespace

// For a caller that already holds the file's content. `path` must still lead to that same file: a
// bare database is read from there and not from `bytes`.
Result<LegacyArchive> read_archive_bytes(std::string bytes, const fs::path& path, const fs::path& work_folder,
                                         JetReader reader) {
    return read_archive_from(std::move(bytes), path, work_folder, nullptr, reader);
}

void remove_dead_copies(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that does not exist or cannot be listed has nothing to clean.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_copy_name(path.filename().string())) continue;
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a pipe of that name from
        // blocking the open; the check below then leaves out whatever is no regular file.
        store::OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A lock held elsewhere means a conversion is still running, in this process too, since
        // flock conflicts between separate opens. The kernel drops the lock of a killed process,
        // so getting it marks a dead copy. The name is compared again because it may have changed
        // hands since the open.
        if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0 || !names_same_file(file.fd(), path)) continue;
        ::unlink(path.c_str());
    }
}

Result<LegacyArchive> read_archive(const fs::path& path, const fs::path& work_folder, JetReader reader) {
    auto bytes = import::read_file_bytes(path, lossy(path.string()));
    if (!bytes) return fail(std::move(bytes.error()));
    return read_archive_from(std::move(*bytes), path, work_folder, nullptr, reader);
}

// Recipients go to `rows` in id order and the returned record's own rows stay empty. The sink may
// be restarted midway and must not treat a row as final before this returns.
Result<LegacyArchive> read_archive(const fs::path& path, const fs::path& work_folder, RecipientSink& rows,
                                   JetReader reader) {
    auto bytes = import::read_file_bytes(path, lossy(path.string()));
    if (!bytes) return fail(std::move(bytes.error()));
    return read_archive_from(std::move(*bytes), path, work_folder, &rows, reader);
}

Result<connectors::CampaignRows> read_campaign_rows(const fs::path& path) {
    std::error_code ignored;
    // No sink is given, so the rows come back in the record, sorted by id.
    auto archive = read_archive(path, fs::temp_directory_path(ignored));
    if (!archive) return fail(std::move(archive.error()));
    connectors::CampaignRows out;
    out.headers.push_back("Téléphone");
    for (auto& column : archive->columns) out.headers.push_back(std::move(column));
    // Each row has one cell for the phone and then one per user column, in the order of the
    // headers: with columns NOM and VILLE that makes three cells.
    for (const auto& row : archive->rows) {
        out.rows.begin_row();
        out.rows.add_cell(row.phone);
        for (const auto& value : row.values) out.rows.add_cell(value);
    }
    return out;
}

}  // namespace tolvix::legacy
