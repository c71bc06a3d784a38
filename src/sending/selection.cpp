#include "sending/selection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "i18n/time_zone.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/selection.h"
#include "store/view.h"

namespace tolvix::sending {

namespace {

// The classes of the filters, row after row in id order: the first class that holds takes the row.
class Classifier {
public:
    static Result<Classifier> make(store::CampaignDoc& doc, const Filters& filters) {
        Classifier out;
        out.filters_ = filters;
        if (!filters.rules.empty()) {
            auto ids = store::select_id_list(doc, filters.rules, filters.any, std::nullopt);
            if (!ids) return Error(ids.error());
            out.rule_ids_ = std::make_shared<const std::vector<std::int64_t>>(std::move(*ids));
        }
        return out;
    }

    // Counts the row in its class; whether it is selected.
    bool take(const store::SelectionRow& row) {
        const std::int64_t limit = filters_.limit.value_or(0);
        if (!row.number_ok) ++n_.invalid;
        else if (row.repeats_valid && !filters_.allowDuplicates) ++n_.duplicate;
        else if (row.blocked) ++n_.blocked;
        else if (row.filtered) ++n_.filtered;
        else if (row.already_sent) ++n_.alreadySent;
        else if (!filters_.colors.empty() && !color_kept(row.highlight)) ++n_.byColor;
        else if (rule_ids_ && !rule_kept(row.id)) ++n_.byRules;
        else if (limit > 0 && n_.selected >= limit) ++n_.byLimit;
        else {
            ++n_.selected;
            if (!row.mobile && row.country == "FR") ++n_.landlines;
            if (auto at = by_country_.find(row.country); at != by_country_.end()) ++at->second;
            else by_country_.emplace(std::string(row.country), 1);
            return true;
        }
        return false;
    }

    // The counts of the rows taken so far.
    tolvix::Selection counts() const {
        tolvix::Selection n = n_;
        for (const auto& [country, count] : by_country_)
            if (i18n::territory_zone(country)) n.territories.emplace(country, count);
        return n;
    }

private:
    // The rows come in ascending id, as the kept ids are: one walk along them serves the whole scan.
    bool rule_kept(std::int64_t id) {
        const auto& kept = *rule_ids_;
        while (rule_at_ < kept.size() && kept[rule_at_] < id) ++rule_at_;
        return rule_at_ < kept.size() && kept[rule_at_] == id;
    }
    bool color_kept(const std::optional<std::int64_t>& code) const {
        if (!code) return filters_.colorNone;
        return std::find(filters_.colors.begin(), filters_.colors.end(), *code) != filters_.colors.end();
    }

    Filters filters_;
    // Ascending, shared by the copies of one classifier: a list of a million rows need not be held twice.
    std::shared_ptr<const std::vector<std::int64_t>> rule_ids_;
    std::size_t rule_at_ = 0;  // in rule_ids_, past every id below the last row's
    tolvix::Selection n_;
    // Selected rows by country, looked up without a copy of the code; the territories are taken from it last.
    std::map<std::string, std::int64_t, std::less<>> by_country_;
};

// One pass for every reader; `each` sees the selected rows, and with no columns no cell is read.
Result<tolvix::Selection> classify(store::CampaignDoc& doc, const Filters& filters, const std::vector<ColumnRec>& columns,
                                   const std::function<void(const store::SelectionRow&)>& each) {
    auto classifier = Classifier::make(doc, filters);
    if (!classifier) return Error(classifier.error());
    auto scanned = store::scan_selection(doc, columns, [&](const store::SelectionRow& row) {
        if (classifier->take(row) && each) each(row);
    });
    if (!scanned) return Error(scanned.error());
    return classifier->counts();
}

std::string folder_error(int error) {
    return i18n::say("Dossier de travail inaccessible : {e}", {{"e", std::generic_category().message(error)}});
}

// A file of the work folder that no name reaches, so that it goes with its descriptor whatever ends the process.
Result<store::OpenFile> nameless_file(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without nameless files: a private name, removed at once.
        std::string name = (folder / "send-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return fail(folder_error(errno));
    return store::OpenFile(fd);
}

// The selection written out as a thread reads it from a read snapshot, and read back in order a run at a time
// as soon as it is written: a million recipients then weigh on the disk, the memory holds one buffer each way and
// the runs asked for, and the snapshot, which holds the log back, lasts only as long as one read of the list. A
// record is the id, the lengths of the token, msisdn, country and cells, then their bytes.
class SpilledRecipients final : public RecipientSource {
public:
    SpilledRecipients(store::OpenFile file, std::size_t cells) : file_(std::move(file)), cells_(cells) {}
    ~SpilledRecipients() override {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
    }

    // The writer starts on `reader`, whose read transaction keeps the campaign as the count saw it.
    void start(sqlite::Connection reader, std::vector<ColumnRec> columns, Classifier classifier) {
        writer_ = std::thread([this, reader = std::move(reader), columns = std::move(columns),
                               classifier = std::move(classifier)]() mutable {
            write_selection(reader, columns, classifier);
        });
    }
    void set_size(std::size_t size) { size_ = size; }
    void set_tokens(TokenList tokens) { tokens_ = std::move(tokens); }

    std::size_t size() const override { return size_; }
    std::size_t cell_count() const override { return cells_; }
    std::optional<std::string> intent(std::size_t from, std::size_t to) const override {
        if (!tokens_) return std::nullopt;
        return tokens_->json(from, to);
    }
    Result<PackedRecipients> next(std::size_t n) override {
        PackedRecipients out(cells_);
        std::vector<std::uint32_t> lengths(3 + cells_);
        std::vector<std::string_view> cells(cells_);
        const std::size_t head = sizeof(std::int64_t) + lengths.size() * sizeof(std::uint32_t);
        for (; out.size() < n && handed_ < size_; ++handed_) {
            if (auto got = fill(head); !got) return fail(got.error());
            std::int64_t id;
            std::memcpy(&id, in_.data() + at_, sizeof id);
            std::memcpy(lengths.data(), in_.data() + at_ + sizeof id, lengths.size() * sizeof(std::uint32_t));
            std::size_t bytes = 0;
            for (auto l : lengths) bytes += l;
            if (auto got = fill(head + bytes); !got) return fail(got.error());
            const char* text = in_.data() + at_ + head;
            auto take = [&](std::uint32_t l) {
                std::string_view v(text, l);
                text += l;
                return v;
            };
            const auto token = take(lengths[0]);
            const auto msisdn = take(lengths[1]);
            const auto country = take(lengths[2]);
            for (std::size_t c = 0; c < cells_; ++c) cells[c] = take(lengths[3 + c]);
            out.add(id, token, msisdn, country, cells);
            at_ += head + bytes;
        }
        return out;
    }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 20;

    static std::uint32_t size32(std::string_view text) { return static_cast<std::uint32_t>(text.size()); }

    void write_selection(sqlite::Connection& reader, const std::vector<ColumnRec>& columns, Classifier& classifier) {
        std::string error;
        {
            auto scan = store::SelectionScan::open(reader, columns);
            if (!scan) error = scan.error();
            std::vector<std::string_view> cells(cells_);
            out_.reserve(kBuffer);
            while (scan && error.empty() && !errno_ && !stop_) {
                auto row = scan->next();
                if (!row) error = row.error();
                if (!row || !*row) break;
                if (!classifier.take(**row)) continue;
                put_row(**row, cells);
                // A reader waiting for its run gets what is written in small pieces rather than row by row.
                if (out_.size() >= kBuffer || (waiting_ && out_.size() >= kBuffer / 16)) flush();
            }
            flush();
        }
        reader = sqlite::Connection();
        std::lock_guard lock(mutex_);
        if (error.empty() && errno_) error = folder_error(errno_);
        error_ = std::move(error);
        done_ = true;
        changed_.notify_all();
    }
    void put_row(const store::SelectionRow& row, std::vector<std::string_view>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = row.cell(static_cast<int>(c));
        const std::uint32_t lengths[3] = {size32(row.token), size32(row.msisdn), size32(row.country)};
        put(&row.id, sizeof row.id);
        put(lengths, sizeof lengths);
        for (auto cell : cells) {
            const std::uint32_t n = size32(cell);
            put(&n, sizeof n);
        }
        put(row.token.data(), row.token.size());
        put(row.msisdn.data(), row.msisdn.size());
        put(row.country.data(), row.country.size());
        for (auto cell : cells) put(cell.data(), cell.size());
    }
    void put(const void* data, std::size_t n) {
        if (n == 0) return;
        if (out_.size() + n > kBuffer) flush();
        if (n > kBuffer) return write_out(static_cast<const char*>(data), n);
        out_.insert(out_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + n);
    }
    void flush() {
        if (!out_.empty()) write_out(out_.data(), out_.size());
        out_.clear();
        std::lock_guard lock(mutex_);
        written_ = write_at_;
        changed_.notify_all();
    }
    void write_out(const char* data, std::size_t n) {
        while (n > 0 && !errno_) {
            const ssize_t done = ::pwrite(file_.fd(), data, n, static_cast<off_t>(write_at_));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                errno_ = done < 0 ? errno : EIO;
                return;
            }
            data += done;
            n -= static_cast<std::size_t>(done);
            write_at_ += static_cast<std::size_t>(done);
        }
    }
    // At least `n` bytes from at_ in the reading buffer, waiting for the writer as needed.
    Result<void> fill(std::size_t n) {
        if (in_.size() - at_ >= n) return {};
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ = 0;
        while (in_.size() < n) {
            std::size_t available;
            {
                std::unique_lock lock(mutex_);
                waiting_ = true;
                changed_.wait(lock, [&] { return done_ || written_ > read_at_; });
                waiting_ = false;
                if (written_ <= read_at_) {
                    if (!error_.empty()) return fail(error_);
                    return fail(i18n::say("Erreur interne : {e}", {{"e", "sélection plus courte que prévu"}}));
                }
                available = written_ - read_at_;
            }
            const std::size_t kept = in_.size();
            in_.resize(kept + std::min(available, std::max(n - kept, kBuffer)));
            std::size_t have = kept;
            while (have < in_.size()) {
                const ssize_t got =
                    ::pread(file_.fd(), in_.data() + have, in_.size() - have, static_cast<off_t>(read_at_));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return fail(folder_error(got < 0 ? errno : EIO));
                have += static_cast<std::size_t>(got);
                read_at_ += static_cast<std::size_t>(got);
            }
        }
        return {};
    }

    store::OpenFile file_;
    std::size_t cells_;
    std::size_t size_ = 0;
    std::optional<TokenList> tokens_;
    // The reading side.
    std::size_t handed_ = 0;
    std::vector<char> in_;
    std::size_t at_ = 0;       // of the next record in in_
    std::size_t read_at_ = 0;  // in the file
    // The writing side, its own thread's.
    std::vector<char> out_;
    std::size_t write_at_ = 0;
    int errno_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> waiting_ = false;
    // Shared under the mutex: how far the file is written, and the writer's end.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t written_ = 0;
    bool done_ = false;
    std::string error_;
    std::thread writer_;  // joined by the destructor, before anything it uses goes
};

class HeldRecipients final : public RecipientSource {
public:
    explicit HeldRecipients(PackedRecipients all) : all_(std::move(all)) {}
    std::size_t size() const override { return all_.size(); }
    std::size_t cell_count() const override { return all_.cell_count(); }
    std::optional<std::string> intent(std::size_t from, std::size_t to) const override {
        TokenList tokens;
        for (std::size_t i = from; i < std::min(to, all_.size()); ++i) tokens.add(all_.token(i));
        return tokens.json(0, tokens.size());
    }
    Result<PackedRecipients> next(std::size_t n) override {
        PackedRecipients out(all_.cell_count());
        std::vector<std::string_view> cells;
        for (const std::size_t end = std::min(all_.size(), at_ + n); at_ < end; ++at_) {
            cells.clear();
            for (std::size_t c = 0; c < all_.cells_of(at_); ++c) cells.push_back(all_.cell(at_, c));
            out.add(all_.id(at_), all_.token(at_), all_.msisdn(at_), all_.country(at_), cells);
        }
        return out;
    }

private:
    PackedRecipients all_;
    std::size_t at_ = 0;
};

}  // namespace

void PackedRecipients::add(std::int64_t id, std::string_view token, std::string_view msisdn, std::string_view country,
                           std::span<const std::string_view> cells) {
    std::size_t bytes = token.size() + msisdn.size() + country.size();
    for (auto c : cells) bytes += c.size();
    // A recipient larger than a block gets one of its own, so its texts stay together.
    if (used_ + bytes > kBlock || blocks_.empty()) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, bytes)));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    starts_.push_back(at);
    ids_.push_back(id);
    auto put = [&](std::string_view text) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
        lengths_.push_back(static_cast<std::uint32_t>(text.size()));
    };
    put(token);
    put(msisdn);
    put(country);
    for (std::size_t c = 0; c < cells_; ++c) {
        if (c < cells.size())
            put(cells[c]);
        else
            lengths_.push_back(kAbsent);
    }
    used_ += bytes;
}

void PackedRecipients::add(const SelectedRecipient& r) {
    const std::vector<std::string_view> cells(r.cells.begin(), r.cells.begin() + static_cast<std::ptrdiff_t>(std::min(r.cells.size(), cells_)));
    add(r.id, r.token, r.msisdn, r.country, cells);
}

std::string_view PackedRecipients::field(std::size_t i, std::size_t f) const {
    const std::size_t first = i * (3 + cells_);
    const char* at = starts_[i];
    for (std::size_t k = first; k < first + f; ++k)
        if (lengths_[k] != kAbsent) at += lengths_[k];
    const std::uint32_t n = lengths_[first + f];
    return {at, n == kAbsent ? 0 : n};
}

std::size_t PackedRecipients::cells_of(std::size_t i) const {
    const std::size_t first = i * (3 + cells_) + 3;
    std::size_t n = 0;
    while (n < cells_ && lengths_[first + n] != kAbsent) ++n;
    return n;
}

SelectedRecipient PackedRecipients::at(std::size_t i) const {
    SelectedRecipient r{id(i), std::string(token(i)), std::string(msisdn(i)), std::string(country(i)), {}};
    const std::size_t n = cells_of(i);
    r.cells.reserve(n);
    for (std::size_t c = 0; c < n; ++c) r.cells.emplace_back(cell(i, c));
    return r;
}

std::unique_ptr<RecipientSource> held_recipients(PackedRecipients recipients) {
    return std::make_unique<HeldRecipients>(std::move(recipients));
}

void TokenList::add(std::string_view token) {
    bytes_ += token;
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

std::string TokenList::json(std::size_t from, std::size_t to) const {
    to = std::min(to, ends_.size());
    std::string out = "[";
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        if (i > from) out += ',';
        out += '"';
        for (char c : std::string_view(bytes_).substr(begin, ends_[i] - begin)) {
            if (c == '"' || c == '\\') out += '\\';
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

Result<std::unique_ptr<RecipientSource>> select_spilled(store::CampaignDoc& doc, const Filters& filters,
                                                        const std::vector<ColumnRec>& columns, bool tokens) {
    auto classifier = Classifier::make(doc, filters);
    if (!classifier) return fail(classifier.error());
    auto file = nameless_file(doc.work_path.parent_path());
    if (!file) return fail(file.error());
    auto reader = store::open_reader(doc);
    if (!reader) return fail(reader.error());
    auto out = std::make_unique<SpilledRecipients>(std::move(*file), columns.size());
    // The rows are written from the reader's snapshot while they are counted here, under the lock that keeps
    // the two reads of the same campaign.
    out->start(std::move(*reader), columns, *classifier);
    TokenList kept;
    auto counting = store::scan_selection(doc, {}, [&](const store::SelectionRow& row) {
        if (classifier->take(row) && tokens) kept.add(row.token);
    });
    if (!counting) return fail(counting.error());
    out->set_size(static_cast<std::size_t>(classifier->counts().selected));
    if (tokens) out->set_tokens(std::move(kept));
    return out;
}

Result<Selection> select_recipients(store::CampaignDoc& doc, const Filters& filters) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    Selection out;
    auto counts = classify(doc, filters, *columns, [&](const store::SelectionRow& row) {
        out.selected.push_back(
            {row.id, std::string(row.token), std::string(row.msisdn), std::string(row.country), row.cells()});
    });
    if (!counts) return Error(counts.error());
    out.counts = std::move(*counts);
    return out;
}

Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters) {
    return classify(doc, filters, {}, {});
}

Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters,
                                           const std::vector<ColumnRec>& columns,
                                           const std::function<void(const store::SelectionRow&)>& each) {
    return classify(doc, filters, columns, each);
}

}  // namespace tolvix::sending
