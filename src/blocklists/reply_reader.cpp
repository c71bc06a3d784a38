#include "blocklists/reply_reader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "base/parallel.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "text/phone_numbers/phone.h"
#include "tolapi/api_errors.h"
#include "tolapi/http.h"
#include "tolapi/reply_json.h"

namespace tolvix::blocklists {

namespace {

using nlohmann::json;

std::atomic<std::size_t> gMaxItems{kMaxReplyItems};

// An item as the parser leaves it: its texts in one shared arena, read further once the parse is over.
struct RawItem {
    std::uint32_t phone_at = 0, phone_len = 0;
    std::uint32_t date_at = 0, date_len = 0;
    std::optional<std::int64_t> id;
    bool has_date = false;
    std::int32_t source = -1;  // index into the distinct sources
};

// Why the parse stopped short of the reply's end, when it did on purpose.
enum class Refusal { none, tooMany, tooLong, unexpected };

// The parser holds one token whole, and everything between two events: a string without end would grow it
// until memory runs out, so the input ends once this many bytes pass without an event.
constexpr std::size_t kMaxTokenBytes = std::size_t{1} << 20;

class ItemReader : public nlohmann::json_sax<json> {
public:
    std::vector<RawItem> items;
    std::string arena;
    std::vector<std::string> sources;
    Refusal refusal = Refusal::none;

    // The input's side: a byte read, and whether the bytes since the last event are too many to read on.
    void count_byte() { ++sinceEvent_; }
    bool token_full() {
        if (sinceEvent_ <= kMaxTokenBytes) return false;
        refusal = Refusal::tooLong;
        return true;
    }

    bool null() override {
        // Some services write null for an empty list.
        if (depth_ == 0) return event(true);
        return scalar();
    }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override {
        if (in_member() && member_ == Member::id) item_.id = v;
        return scalar();
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (in_member() && member_ == Member::id)
            item_.id = v <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                                                                  : std::nullopt;
        return scalar();
    }
    bool number_float(number_float_t, const string_t&) override {
        if (in_member() && member_ == Member::id) item_.id.reset();
        return scalar();
    }
    bool string(string_t& v) override {
        if (in_member()) take_text(v);
        return scalar();
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) return refuse();
        if (!enter()) return false;
        if (in_member()) clear_member();
        if (depth_ == 1) item_ = RawItem{}, in_item_ = true;
        ++depth_;
        return event(true);
    }
    bool key(string_t& k) override {
        event(true);
        if (depth_ == 2 && in_item_) {
            member_ = k == "PhoneNumber" ? Member::phone
                      : k == "Id"        ? Member::id
                      : k == "DateAdded" ? Member::date
                      : k == "Source"    ? Member::source
                                         : Member::other;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 1 && in_item_) {
            in_item_ = false;
            return event(take(item_));
        }
        return event(true);
    }
    bool start_array(std::size_t) override {
        if (!enter()) return false;
        if (in_member()) clear_member();
        // An item that is an array has no members: it counts as an item that could not be read.
        if (depth_ == 1 && !take(RawItem{})) return false;
        ++depth_;
        return event(true);
    }
    bool end_array() override {
        --depth_;
        return event(true);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Member { other, phone, id, date, source };
    int depth_ = 0;
    bool in_item_ = false;
    Member member_ = Member::other;
    RawItem item_;
    std::size_t maxItems_ = gMaxItems.load();
    std::size_t sinceEvent_ = 0;

    bool event(bool go) {
        sinceEvent_ = 0;
        return go;
    }
    // Only a list is read: any other value at the top, or nesting past the bound every peer's JSON gets, is
    // refused at once, without reading on.
    bool refuse() {
        refusal = Refusal::unexpected;
        return false;
    }
    bool enter() { return static_cast<std::size_t>(depth_) < tolapi::kReplyDepth || refuse(); }
    bool take(const RawItem& item) {
        if (items.size() >= maxItems_) {
            refusal = Refusal::tooMany;
            return false;
        }
        items.push_back(item);
        return true;
    }
    bool in_member() const { return depth_ == 2 && in_item_; }
    // A member whose value is not a string or an integer counts as absent.
    void clear_member() {
        switch (member_) {
            case Member::phone: item_.phone_len = 0; break;
            case Member::id: item_.id.reset(); break;
            case Member::date: item_.has_date = false; break;
            case Member::source: item_.source = -1; break;
            case Member::other: break;
        }
    }
    bool scalar() {
        if (depth_ == 0) return refuse();
        // An item that is not an object has no members; a value at any other depth is not read.
        if (depth_ == 1) return event(take(RawItem{}));
        return event(true);
    }
    std::uint32_t keep(std::string_view text) {
        const auto at = static_cast<std::uint32_t>(arena.size());
        arena.append(text);
        return at;
    }
    void take_text(const std::string& v) {
        switch (member_) {
            case Member::phone:
                item_.phone_at = keep(v);
                item_.phone_len = static_cast<std::uint32_t>(v.size());
                break;
            case Member::id: item_.id = read_id_text(v); break;
            case Member::date:
                item_.date_at = keep(v);
                item_.date_len = static_cast<std::uint32_t>(v.size());
                item_.has_date = true;
                break;
            case Member::source: item_.source = intern(v); break;
            case Member::other: break;
        }
    }
    std::int32_t intern(std::string_view raw) {
        std::string s(base::trim_ascii(raw));
        if (s.empty()) return -1;
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (sources[i] == s) return static_cast<std::int32_t>(i);
        sources.push_back(std::move(s));
        return static_cast<std::int32_t>(sources.size() - 1);
    }
};

// Below this many items a thread costs more than it saves.
constexpr std::size_t kInlineItems = 4096;

bool digits_at(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

const date::time_zone* paris() {
    static const date::time_zone* zone = [] () -> const date::time_zone* {
        try {
            return date::locate_zone("Europe/Paris");
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return zone;
}

}  // namespace

std::optional<std::int64_t> read_id_text(std::string_view text) {
    text = base::trim_ascii(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> read_date(std::string_view text) {
    const std::string_view s = base::trim_ascii(text);
    int y, mo, d, h, mi, se;
    if (!digits_at(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, mo) || s[7] != '-' ||
        !digits_at(s, 8, 2, d) || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || !digits_at(s, 11, 2, h) ||
        s[13] != ':' || !digits_at(s, 14, 2, mi) || s[16] != ':' || !digits_at(s, 17, 2, se))
        return std::nullopt;
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t at = 19;
    bool fraction = false;
    if (at < s.size() && s[at] == '.') {
        std::size_t from = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == from) return std::nullopt;
        fraction = true;
    }
    const std::int64_t local = static_cast<std::int64_t>(date::sys_days{ymd}.time_since_epoch().count()) * 86400 +
                               h * 3600 + mi * 60 + se;
    if (at == s.size()) {
        // Without an offset only the two whole-second forms are read, as times of Paris.
        if (fraction || s[10] == 't') return std::nullopt;
        const date::time_zone* zone = paris();
        if (!zone) return std::nullopt;
        auto info = zone->get_info(date::local_seconds{std::chrono::seconds{local}});
        if (info.result == date::local_info::nonexistent) return std::nullopt;
        return local - info.first.offset.count();
    }
    if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size() ? std::optional(local) : std::nullopt;
    if (s[at] != '+' && s[at] != '-') return std::nullopt;
    int oh, om;
    if (at + 6 != s.size() || !digits_at(s, at + 1, 2, oh) || s[at + 3] != ':' || !digits_at(s, at + 4, 2, om) ||
        oh > 23 || om > 59)
        return std::nullopt;
    const std::int64_t offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    return local - offset;
}

namespace {

std::string cut_short(std::string_view why) { return i18n::say("Réponse de l'API Tolvix interrompue : {e}", {{"e", why}}); }

std::string too_many(std::size_t items) {
    char digits[24];
    std::string n(digits, std::to_chars(digits, digits + sizeof digits, items).ptr);
    return cut_short(i18n::say("liste de plus de {n} numéros", {{"n", n}}));
}

std::vector<SyncEntry> entries_of(const ItemReader& reader) {
    const std::size_t count = reader.items.size();
    std::vector<SyncEntry> entries(count);
    std::vector<char> kept(count, 0);
    base::on_every_core(count, kInlineItems, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const RawItem& raw = reader.items[i];
            const std::string_view phone(reader.arena.data() + raw.phone_at, raw.phone_len);
            std::string msisdn = phone::to_msisdn(phone);
            if (msisdn.empty())
                for (char c : phone)
                    if (c >= '0' && c <= '9') msisdn += c;
            if (msisdn.empty()) continue;
            SyncEntry& e = entries[i];
            e.msisdn = std::move(msisdn);
            e.id = raw.id;
            if (raw.has_date) e.added_at = read_date(std::string_view(reader.arena.data() + raw.date_at, raw.date_len));
            if (raw.source >= 0) e.source = reader.sources[static_cast<std::size_t>(raw.source)];
            kept[i] = 1;
        }
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (kept[i]) {
            if (out != i) entries[out] = std::move(entries[i]);
            ++out;
        }
    entries.resize(out);
    return entries;
}

// What the parse of a whole reply answers: `text` when a byte other than white space came, `parsed` when the
// parser reached the end of a value that was JSON. Only a list (or null) is a list: a reply that is anything
// else, or whose items are none of them entries, is the service failing, never an empty list, which a full
// synchronisation would take for the order to forget every number.
Result<std::vector<SyncEntry>> answer(const ItemReader& reader, bool text, bool parsed) {
    switch (reader.refusal) {
        case Refusal::tooMany: return fail(too_many(reader.items.size()));
        case Refusal::tooLong: return fail(cut_short(tolapi::body_cap_text(kMaxTokenBytes)));
        case Refusal::unexpected: return fail(tolapi::not_json_reply());
        case Refusal::none: break;
    }
    if (!text) return std::vector<SyncEntry>{};
    if (!parsed) return fail(tolapi::not_json_reply());
    auto entries = entries_of(reader);
    if (entries.empty() && !reader.items.empty()) return fail(tolapi::not_json_reply());
    return entries;
}

// The parser's view of a reply held whole, each byte counted for the reader's bound on one token.
struct WholeBytes {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char* end = nullptr;
    ItemReader* reader = nullptr;

    const char& operator*() const { return *at; }
    WholeBytes& operator++() {
        ++at;
        reader->count_byte();
        return *this;
    }
    WholeBytes operator++(int) {
        WholeBytes before = *this;
        ++*this;
        return before;
    }
    bool at_end() const { return !reader || at == end || reader->token_full(); }
    friend bool operator==(const WholeBytes& a, const WholeBytes& b) { return a.at_end() == b.at_end(); }
};

// Large enough that the reader seldom waits on a lock, few enough that the buffer stays a few megabytes.
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kQueuedBlocks = 4;

}  // namespace

Result<std::vector<SyncEntry>> read_reply(std::string_view body) {
    ItemReader reader;
    const bool parsed = json::sax_parse(WholeBytes{body.data(), body.data() + body.size(), &reader}, WholeBytes{}, &reader);
    return answer(reader, !base::trim_ascii(body).empty(), parsed);
}

struct ReplyStream::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queued;  // filled blocks, oldest first
    std::vector<std::string> spare;  // emptied blocks, kept for their memory
    bool ended = false;              // no more bytes will be fed
    bool stopped = false;            // the reader wants no more bytes

    // The feeding side's own.
    std::string filling;
    bool text = false;  // a byte other than white space was fed

    // The reader's own until the thread is joined.
    ItemReader reader;
    bool parsed = false;
    std::exception_ptr fault;
    std::string reading;
    std::size_t at = 0;
    std::thread thread;

    // False when the reader has stopped.
    bool hand_over() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return queued.size() < kQueuedBlocks || stopped; });
        if (stopped) {
            filling.clear();
            return false;
        }
        queued.push_back(std::move(filling));
        filling = std::string();
        if (!spare.empty()) {
            filling = std::move(spare.back());
            spare.pop_back();
        }
        changed.notify_all();
        return true;
    }

    // The reader's next block; false at the end of the bytes.
    bool refill() {
        std::unique_lock lock(mutex);
        if (!reading.empty()) {
            reading.clear();
            spare.push_back(std::move(reading));
            reading = std::string();
        }
        changed.wait(lock, [&] { return !queued.empty() || ended; });
        if (queued.empty() || stopped) return false;
        reading = std::move(queued.front());
        queued.pop_front();
        at = 0;
        changed.notify_all();
        return true;
    }

    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        queued.clear();
        spare.clear();
        changed.notify_all();
    }

    void read() {
        try {
            parsed = json::sax_parse(Bytes{this}, Bytes{}, &reader);
        } catch (...) {
            fault = std::current_exception();
        }
        stop();
        std::string().swap(reading);
    }

    // The parser's view of the blocks: one pass, the end reached when no block is left.
    struct Bytes {
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        State* state = nullptr;

        const char& operator*() const { return state->reading[state->at]; }
        Bytes& operator++() {
            ++state->at;
            state->reader.count_byte();
            return *this;
        }
        Bytes operator++(int) {
            Bytes before = *this;
            ++*this;
            return before;
        }
        bool at_end() const {
            return !state || state->reader.token_full() || (state->at == state->reading.size() && !state->refill());
        }
        friend bool operator==(const Bytes& a, const Bytes& b) { return a.at_end() == b.at_end(); }
    };
};

ReplyStream::ReplyStream() : state_(std::make_unique<State>()) {
    state_->thread = std::thread([s = state_.get()] { s->read(); });
}

ReplyStream::~ReplyStream() {
    if (!state_->thread.joinable()) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->stopped = true;
        state_->changed.notify_all();
    }
    state_->thread.join();
}

bool ReplyStream::feed(std::string_view bytes) {
    State& s = *state_;
    if (!s.text) s.text = !base::trim_ascii(bytes).empty();
    while (!bytes.empty()) {
        if (s.filling.capacity() < kBlockBytes) s.filling.reserve(kBlockBytes);
        const std::size_t n = std::min(bytes.size(), kBlockBytes - s.filling.size());
        s.filling.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (s.filling.size() == kBlockBytes && !s.hand_over()) return false;
    }
    return true;
}

Result<std::vector<SyncEntry>> ReplyStream::finish() {
    State& s = *state_;
    if (!s.filling.empty()) s.hand_over();
    {
        std::lock_guard lock(s.mutex);
        s.ended = true;
        s.changed.notify_all();
    }
    s.thread.join();
    if (s.fault) std::rethrow_exception(s.fault);
    return answer(s.reader, s.text, s.parsed);
}

namespace testing {
void set_max_reply_items(std::optional<std::size_t> items) { gMaxItems = items.value_or(kMaxReplyItems); }
}  // namespace testing

}  // namespace tolvix::blocklists
