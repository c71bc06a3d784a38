// Reading the tables of an Access (Jet 3, Jet 4 or ACE) database. The library that parses the file was not written
// for hostile input, so the parse runs in a child process under memory, CPU-time and file-size limits, with no
// descriptor but the pipe that brings back a compact serialised form of the tables; a crash, a limit or a
// time-out is a failure to open, and this process goes on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "legacy/cells.h"

namespace tolvix::legacy {

struct JetTable {
    std::string name;                      // as stored
    std::vector<std::string> columns;      // stored names, by the row column number of their descriptors
    std::vector<std::vector<Cell>> rows;   // one cell per column, in `columns` order
    std::uint64_t skipped = 0;             // rows that did not decode and were left out
    bool operator==(const JetTable&) const = default;
};

enum class JetFailure : std::uint8_t { none, open, list, table };

struct JetRead {
    JetFailure failure = JetFailure::none;
    std::string error;        // the reader's text for the failure
    std::string failed_table; // the stored name of the table that could not be read
    std::vector<std::string> tables;  // the user tables, system and hidden ones left out
    // One entry per wanted name, in the order asked, up to the failure: none when no user table has that name
    // (A to Z compared without case).
    std::vector<std::optional<JetTable>> wanted;
    bool operator==(const JetRead&) const = default;
};

struct JetLimits {
    std::uint64_t memory = std::uint64_t{6} << 30;
    unsigned cpu_seconds = 300;
    unsigned wall_seconds = 900;
    std::uint64_t output = std::uint64_t{6} << 30;
};

// In a child process; never throws, and a child that dies or overruns gives `open` with a description.
JetRead read_jet(const std::filesystem::path& path, const std::vector<std::string>& wanted, const JetLimits& limits = {});
// The parse itself, in the calling process.
JetRead read_jet_here(const std::filesystem::path& path, const std::vector<std::string>& wanted);

// What a parse hands on as it goes, in this order: the user tables; then per wanted name, up to a failure,
// either absent() or begin_table, the table's rows and end_table; then finish, once. A row's cells are only
// valid during the call.
class JetSink {
public:
    virtual ~JetSink() = default;
    virtual void tables(const std::vector<std::string>& names) = 0;
    virtual void absent() = 0;
    virtual void begin_table(const std::string& name, const std::vector<std::string>& columns) = 0;
    virtual void row(const std::vector<Cell>& cells) = 0;
    virtual void end_table(std::uint64_t skipped) = 0;
    virtual void finish(JetFailure failure, const std::string& error, const std::string& failed_table) = 0;
};
// What the child runs: the rows go to the sink as libmdb gives them, never held as a table.
void read_jet_into(const std::filesystem::path& path, const std::vector<std::string>& wanted, JetSink& sink);

// The serialised form, written as a parse goes: past a buffer's worth, `flush` (when given) takes what is
// written so far, so that the child sends its rows while it reads the next ones; take() gives the rest.
class JetFormWriter : public JetSink {
public:
    explicit JetFormWriter(std::function<void(std::string_view)> flush = {}) : flush_(std::move(flush)) {}
    void tables(const std::vector<std::string>& names) override;
    void absent() override;
    void begin_table(const std::string& name, const std::vector<std::string>& columns) override;
    void row(const std::vector<Cell>& cells) override;
    void end_table(std::uint64_t skipped) override;
    void finish(JetFailure failure, const std::string& error, const std::string& failed_table) override;
    std::string take() { return std::move(out_); }

private:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u64(std::uint64_t v);
    void text(std::string_view s);
    void cell(const Cell& cell);
    void maybe_flush();
    std::function<void(std::string_view)> flush_;
    std::string out_;
};

std::string encode_jet(const JetRead& read);
// Strict: a short, long or malformed form is refused.
Result<JetRead> decode_jet(std::string_view bytes);

// The first name equal to `wanted` with A to Z compared without case, and nothing else folded.
std::optional<std::size_t> find_table_name(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace tolvix::legacy
