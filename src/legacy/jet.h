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

class JetSink;

// In a child process; never throws, and a child that dies or overruns gives `open` with a description.
JetRead read_jet(const std::filesystem::path& path, const std::vector<std::string>& wanted, const JetLimits& limits = {});
// The same read, its tables going to the sink as the child sends them rather than held: finish comes last with
// the outcome, a child that died, overran or sent a malformed form being an `open` failure after whatever it
// sent before. The allowances count the sink's own time.
void stream_jet(const std::filesystem::path& path, const std::vector<std::string>& wanted, JetSink& sink,
                const JetLimits& limits = {});
// The parse itself, in the calling process.
JetRead read_jet_here(const std::filesystem::path& path, const std::vector<std::string>& wanted);

// What a parse hands on as it goes, in this order: the user tables; then per wanted name, up to a failure,
// either absent() or begin_table, the table's rows and end_table; then finish, once, which a failure may bring
// at any point. A row's cells are only valid during the call. `stored_rows` is the count the table's definition
// gives: a hint that a damaged or crafted file can make anything.
class JetSink {
public:
    virtual ~JetSink() = default;
    virtual void tables(const std::vector<std::string>& names) = 0;
    virtual void absent() = 0;
    virtual void begin_table(const std::string& name, const std::vector<std::string>& columns,
                             std::uint64_t stored_rows) = 0;
    virtual void row(const std::vector<Cell>& cells) = 0;
    virtual void end_table(std::uint64_t skipped) = 0;
    virtual void finish(JetFailure failure, const std::string& error, const std::string& failed_table) = 0;
};
// Gathers what a parse hands on into one read.
class JetCollector : public JetSink {
public:
    JetRead read;
    void tables(const std::vector<std::string>& names) override { read.tables = names; }
    void absent() override { read.wanted.emplace_back(); }
    void begin_table(const std::string& name, const std::vector<std::string>& columns, std::uint64_t) override {
        read.wanted.emplace_back(JetTable{name, columns, {}, 0});
    }
    void row(const std::vector<Cell>& cells) override { read.wanted.back()->rows.push_back(cells); }
    void end_table(std::uint64_t skipped) override { read.wanted.back()->skipped = skipped; }
    void finish(JetFailure failure, const std::string& error, const std::string& failed_table) override {
        read.failure = failure;
        read.error = error;
        read.failed_table = failed_table;
    }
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
    void begin_table(const std::string& name, const std::vector<std::string>& columns,
                     std::uint64_t stored_rows) override;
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

// A read handed to a sink as a parse would hand it on, its tables' row counts as their stored ones.
void replay_jet(const JetRead& read, JetSink& sink);

std::string encode_jet(const JetRead& read);
// Strict: a short, long or malformed form is refused.
Result<JetRead> decode_jet(std::string_view bytes);

// The failure and texts a form ends with.
struct JetEnd {
    JetFailure failure = JetFailure::none;
    std::string error;
    std::string failed_table;
};
// The form read as it arrives, through `more`, which appends the next bytes to its argument and says false when
// there are none (the end, or a failure of its own). The tables go to the sink as they are read; the sink's
// finish is not called: the form's end comes back for the caller to give it, once it knows whether the sender
// itself succeeded. None for a short, long or malformed form.
std::optional<JetEnd> decode_jet_into(const std::function<bool(std::string&)>& more, JetSink& sink);

// The first name equal to `wanted` with A to Z compared without case, and nothing else folded.
std::optional<std::size_t> find_table_name(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace tolvix::legacy
