#include "sending/selection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <unordered_set>

#include "i18n/i18n.h"
#include "i18n/time_zone.h"
#include "store/columns.h"
#include "store/selection.h"
#include "store/view.h"

namespace tolvix::sending {

namespace {

// One pass for every reader; `each` sees the selected rows, and with no columns no cell is read.
Result<tolvix::Selection> classify(store::CampaignDoc& doc, const Filters& filters, const std::vector<ColumnRec>& columns,
                                   const std::function<void(const store::SelectionRow&)>& each) {
    std::unordered_set<std::int64_t> rule_ids;
    const bool by_rules = !filters.rules.empty();
    if (by_rules) {
        auto ids = store::select_ids(doc, filters.rules, filters.any, std::nullopt);
        if (!ids) return Error(ids.error());
        rule_ids.reserve(ids->size());
        rule_ids.insert(ids->begin(), ids->end());
    }
    const std::int64_t limit = filters.limit.value_or(0);
    const bool by_color = !filters.colors.empty();
    auto color_kept = [&](const std::optional<std::int64_t>& code) {
        if (!code) return filters.colorNone;
        return std::find(filters.colors.begin(), filters.colors.end(), *code) != filters.colors.end();
    };

    tolvix::Selection n;
    // Selected rows by country, looked up without a copy of the code; the territories are taken from it last.
    std::map<std::string, std::int64_t, std::less<>> by_country;
    auto scanned = store::scan_selection(doc, columns, [&](const store::SelectionRow& row) {
        if (!row.number_ok) ++n.invalid;
        else if (row.repeats_valid && !filters.allowDuplicates) ++n.duplicate;
        else if (row.blocked) ++n.blocked;
        else if (row.filtered) ++n.filtered;
        else if (row.already_sent) ++n.alreadySent;
        else if (by_color && !color_kept(row.highlight)) ++n.byColor;
        else if (by_rules && !rule_ids.contains(row.id)) ++n.byRules;
        else if (limit > 0 && n.selected >= limit) ++n.byLimit;
        else {
            ++n.selected;
            if (!row.mobile && row.country == "FR") ++n.landlines;
            if (auto at = by_country.find(row.country); at != by_country.end()) ++at->second;
            else by_country.emplace(std::string(row.country), 1);
            if (each) each(row);
        }
    });
    if (!scanned) return Error(scanned.error());
    for (const auto& [country, count] : by_country)
        if (i18n::territory_zone(country)) n.territories.emplace(country, count);
    return n;
}

std::string folder_error(int error) {
    return i18n::say("Dossier de travail inaccessible : {e}", {{"e", std::generic_category().message(error)}});
}

// A file of the work folder that no name reaches, so that it goes with its descriptor whatever ends the process.
Result<store::OpenFile> nameless_file(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EINTR) {
        // A file system without nameless files: a private name, removed at once.
        std::string name = (folder / "send-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return fail(folder_error(errno));
    return store::OpenFile(fd);
}

// The selection written out as it is read and read back in order, a run at a time: a million recipients then
// weigh on the disk, and the memory holds one buffer each way and the runs asked for. A record is the id, the
// lengths of the token, msisdn, country and cells, then their bytes.
class SpilledRecipients final : public RecipientSource {
public:
    SpilledRecipients(store::OpenFile file, std::size_t cells) : file_(std::move(file)), cells_(cells) {
        buffer_.reserve(kBuffer);
    }

    Result<void> add(const store::SelectionRow& row, std::vector<std::string_view>& cells) {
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
        ++size_;
        return error_ ? Result<void>(fail(folder_error(error_))) : Result<void>();
    }

    // After the last add: what is left is written, and the reading starts from the first record.
    Result<void> finish() {
        flush();
        buffer_.clear();
        at_ = 0;
        if (!error_ && ::lseek(file_.fd(), 0, SEEK_SET) != 0) error_ = errno;
        if (error_) return fail(folder_error(error_));
        return {};
    }

    std::size_t size() const override { return size_; }
    std::size_t cell_count() const override { return cells_; }
    Result<PackedRecipients> next(std::size_t n) override {
        PackedRecipients out(cells_);
        std::vector<std::uint32_t> lengths(3 + cells_);
        std::vector<std::string_view> cells(cells_);
        const std::size_t head = sizeof(std::int64_t) + lengths.size() * sizeof(std::uint32_t);
        for (; out.size() < n && handed_ < size_; ++handed_) {
            if (!fill(head)) return fail(short_read());
            std::int64_t id;
            std::memcpy(&id, buffer_.data() + at_, sizeof id);
            std::memcpy(lengths.data(), buffer_.data() + at_ + sizeof id, lengths.size() * sizeof(std::uint32_t));
            std::size_t bytes = 0;
            for (auto l : lengths) bytes += l;
            if (!fill(head + bytes)) return fail(short_read());
            const char* text = buffer_.data() + at_ + head;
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

    void put(const void* data, std::size_t n) {
        if (error_ || n == 0) return;
        if (buffer_.size() + n > kBuffer) flush();
        if (n > kBuffer) return write_all(static_cast<const char*>(data), n);
        buffer_.insert(buffer_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + n);
    }
    void flush() {
        if (!error_ && !buffer_.empty()) write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void write_all(const char* data, std::size_t n) {
        while (n > 0 && !error_) {
            const ssize_t done = ::write(file_.fd(), data, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                error_ = done < 0 ? errno : EIO;
                return;
            }
            data += done;
            n -= static_cast<std::size_t>(done);
        }
    }
    // At least `n` bytes from at_ in the buffer, reading on as needed; false at the file's end or on an error.
    bool fill(std::size_t n) {
        if (buffer_.size() - at_ >= n) return true;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ = 0;
        const std::size_t kept = buffer_.size();
        buffer_.resize(std::max(n, kBuffer));
        std::size_t have = kept;
        while (have < n) {
            const ssize_t got = ::read(file_.fd(), buffer_.data() + have, buffer_.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error_ = got < 0 ? errno : 0;
                buffer_.resize(have);
                return false;
            }
            have += static_cast<std::size_t>(got);
        }
        buffer_.resize(have);
        return true;
    }
    std::string short_read() const {
        return error_ ? folder_error(error_)
                      : i18n::say("Erreur interne : {e}", {{"e", "sélection plus courte que prévu"}});
    }

    store::OpenFile file_;
    std::size_t cells_;
    std::size_t size_ = 0;
    std::size_t handed_ = 0;
    std::vector<char> buffer_;
    std::size_t at_ = 0;  // of the next record in the buffer, while reading
    int error_ = 0;
};

class HeldRecipients final : public RecipientSource {
public:
    explicit HeldRecipients(PackedRecipients all) : all_(std::move(all)) {}
    std::size_t size() const override { return all_.size(); }
    std::size_t cell_count() const override { return all_.cell_count(); }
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

Result<std::unique_ptr<RecipientSource>> select_spilled(store::CampaignDoc& doc, const Filters& filters,
                                                        const std::vector<ColumnRec>& columns) {
    auto file = nameless_file(doc.work_path.parent_path());
    if (!file) return fail(file.error());
    auto out = std::make_unique<SpilledRecipients>(std::move(*file), columns.size());
    std::vector<std::string_view> cells(columns.size());
    Result<void> written;
    auto counted = classify(doc, filters, columns, [&](const store::SelectionRow& row) {
        if (written) written = out->add(row, cells);
    });
    if (!counted) return fail(counted.error());
    if (!written) return fail(written.error());
    if (auto done = out->finish(); !done) return fail(done.error());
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
