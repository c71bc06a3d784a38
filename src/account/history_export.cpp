/*
 * Exports the sending history as a table: one row for each status, or a single row for a sending
 * without any. The sendings are listed first, then their statuses and replies are fetched period
 * by period and read by a few threads. The status cells wait in a temporary file while memory
 * holds their positions and the replies. Sendings the periods did not cover are asked for one by
 * one, all of them if the period reading failed. The rows are written last, by date, once all
 * reading is over.
 */
#include "account/history_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "account/history.h"
#include "base/parallel.h"
#include "core/options/diagnostic_log.h"
#include "core/timefmt/timefmt.h"
#include "export/writer.h"
#include "i18n/i18n.h"
#include "ops/core/time_forms.h"
#include "store/files/summary.h"
#include "text/phone_numbers/phone.h"
#include "tolapi/api_errors.h"
#include "tolapi/http.h"
#include "tolapi/reply_json.h"

namespace tolvix::account {

using nlohmann::json;

namespace {

// 30 days. The longest window, 700 days, is thus read as 23 full periods and one of 10 days.
constexpr std::chrono::seconds kPeriod{2'592'000};
// Pages received and not yet added to the detail: what bounds the memory while the service runs ahead.
constexpr std::size_t kPagesAhead = 8;
constexpr std::size_t kMostReaders = 3;

// A missing member, a null and an object that is no object all come out as empty text, so callers
// cannot tell them apart; where that matters, member_unless_null is used.
std::string member_text(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto at = object.find(key);
    return at == object.end() ? std::string() : value_text(*at);
}

// An empty string counts as present here. sort_key then takes it as the sending date and does not
// fall back to the scheduled one.
std::optional<std::string> member_unless_null(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto at = object.find(key);
    if (at == object.end() || at->is_null()) return std::nullopt;
    return value_text(*at);
}

// The comparison ignores case, so "app" and "App" get the same label; a source not known here is
// returned as it was received.
std::string origin_label(const std::string& source) {
    std::string upper = source;
    // The lambda takes an unsigned char because toupper is undefined for the negative values a
    // plain char can have, as in accented UTF-8 text.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "APP") return i18n::say("Appli web");
    if (upper == "API") return "API";
    if (upper == "SOFTWARE") return i18n::say("Logiciel");
    return source;
}

Error export_failure(std::string_view cause) { return fail(i18n::say("Erreur pendant l'export : {e}", {{"e", cause}})); }

// ---------------------------------------------------------------------------------------------------------------
// The elements of a page, read without building its tree.

enum Field : std::size_t {
    // The last value, kFields, serves twice: as the number of fields and as the mark for a member
    // that is not kept.
    kSendingId, kRecipient, kToken, kMessage, kStatusDesc, kStatusDescFr, kStatusUpdatedOn,
    kSentOn, kScheduledDate, kSender, kFrom, kReceivedOn, kFields
};
// In the order of the enum: key() turns a position in this array straight into a Field, so a name
// added to one must be added at the same place in the other.
constexpr std::array<std::string_view, kFields> kFieldNames{
    "SendingId", "Recipient", "Token", "Message", "StatusDesc", "StatusDescFr", "StatusUpdatedOn",
    "SentOn", "ScheduledDate", "Sender", "From", "ReceivedOn"};

// An element's members as value_text reads them from the tree.
struct Element {
    std::array<std::string, kFields> text;
    bool sentOn = false;  // present and not null
    void clear() {
        // Cleared one by one instead of replacing the array, which would give up the strings'
        // memory.
        for (std::string& t : text) t.clear();
        sentOn = false;
    }
};

// Hands over each element of a page that is an array, as it ends; an element that is no object has every
// member empty, and a page that is no array has no element. The last of two members of one name wins, as in
// the tree. Nesting is bounded as every reply's is.
template <class OnElement>
class ElementReader final : public nlohmann::json_sax<json> {
public:
    explicit ElementReader(OnElement& on) : on_(on) {}

    // A null also empties what an earlier member of the same name had set, and for SentOn it means
    // absent.
    bool null() override { return leaf({}, false); }
    // Empty text but present, as the tree reading has it: value_text gives nothing for a boolean,
    // and member_unless_null rejects only a null.
    bool boolean(bool) override { return leaf({}, true); }
    bool number_integer(number_integer_t v) override { return leaf(std::to_string(v), true); }
    bool number_unsigned(number_unsigned_t v) override { return leaf(std::to_string(v), true); }
    // The tree writes a decimal number back in its own form, not as the service spelled it.
    bool number_float(number_float_t v, const string_t&) override { return leaf(json(v).dump(), true); }
    bool string(string_t& v) override { return leaf(v, true); }
    bool binary(binary_t&) override { return leaf({}, true); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    // In [{"Token":"x"}] the array is depth 1 and the object depth 2, so names at depth 2 are the
    // element's own. A name deeper down changes nothing, and an unknown one leaves kFields, which
    // makes set() drop its value.
    bool key(string_t& k) override {
        if (depth_ == 2 && inElement_) {
            field_ = kFields;
            for (std::size_t f = 0; f < kFields; ++f)
                if (kFieldNames[f] == k) field_ = static_cast<Field>(f);
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse return false, which the callers take as a body that is not
    // JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool leaf(std::string_view text, bool present) {
        // A bare value directly in the array: the 5 in [5] is handed over as one empty element, so
        // it still counts.
        if (depth_ == 1 && topArray_) {
            element_.clear();
            on_(element_);
        } else if (depth_ == 2 && inElement_) {
            set(text, present);
        }
        return true;
    }
    // Assigned, not moved: the element's texts keep their room from one element to the next.
    void set(std::string_view text, bool present) {
        if (field_ == kFields) return;
        element_.text[field_].assign(text);
        if (field_ == kSentOn) element_.sentOn = present;
    }
    bool open(bool object) {
        // Too deep a nesting stops the parse like a syntax error. Elements that ended before it
        // have already been handed over, so callers must look at the result before using them.
        if (++depth_ > tolapi::kReplyDepth) return false;
        if (depth_ == 1) {
            // With an object at the top this stays false, and nothing below it is then taken for
            // an element.
            topArray_ = !object;
        } else if (depth_ == 2 && topArray_) {
            // An array in place of an element leaves inElement_ false: its contents are ignored
            // and close() hands it over empty. When a member's own value is an object or array,
            // depth 3, the member becomes empty but present.
            element_.clear();
            inElement_ = object;
            field_ = kFields;
        } else if (depth_ == 3 && inElement_) {
            set({}, true);
        }
        return true;
    }
    bool close() {
        // Tested before depth_ goes down, so 2 means that the element itself is ending and not
        // something inside it.
        if (depth_ == 2 && topArray_) {
            on_(element_);
            inElement_ = false;
        }
        --depth_;
        return true;
    }

    OnElement& on_;
    Element element_;
    std::size_t depth_ = 0;
    bool topArray_ = false;
    bool inElement_ = false;
    Field field_ = kFields;
};

// False when the body is not JSON; a body of white space alone is an empty reply.
template <class OnElement>
bool read_elements(std::string_view body, OnElement on) {
    // The parser would refuse an empty body, so it is answered before getting there.
    if (body.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return true;
    ElementReader<OnElement> reader(on);
    // The whole body has to be one JSON value; text left after it makes the result false.
    return json::sax_parse(body.begin(), body.end(), &reader);
}

// ---------------------------------------------------------------------------------------------------------------
// The statuses' cells between their page and their row: a file of the temporary folder that has no name, so
// that nothing is left behind however the process ends. Readers append at once, each at its own offset.

class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() {
        // The file has no name, so closing the descriptor is what gives its space back.
        if (fd_ >= 0) ::close(fd_);
    }

    Result<void> open() {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error) return export_failure(error.message());
        // O_TMPFILE takes the folder, not a file name, and the file never appears in it.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // A file system without unnamed files: a named one, unlinked at once.
            std::string name = (folder / "tolvix-history-XXXXXX").string();
            // mkostemp writes the name it chose over the X's, which is why `name` is not const and
            // can be unlinked afterwards.
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ < 0) return export_failure(std::strerror(errno));
            ::unlink(name.c_str());
        }
        return {};
    }

    Result<std::uint64_t> append(std::string_view bytes) {
        // One atomic step reserves the range, so two threads cannot get overlapping ones: from an
        // end of 0, appends of 100 and 50 bytes land at 0 and 100, or at 50 and 0. pwrite takes
        // its offset as an argument, so no file position is shared either.
        const std::uint64_t at = end_.fetch_add(bytes.size());
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes sets no errno, hence the fixed cause. The reserved range then
            // stays as a hole, but no run points to it because the caller gets the error.
            if (n <= 0) return export_failure(std::strerror(n < 0 ? errno : ENOSPC));
            // A short write is not a failure: the loop goes on with the rest.
            done += static_cast<std::size_t>(n);
        }
        return at;
    }

    // Fills `out` with exactly the bytes asked for or fails; reaching the end of the file early is
    // reported as an input error. `out` is resized, so one buffer can serve many extents.
    Result<void> read(std::uint64_t offset, std::uint64_t bytes, std::string& out) const {
        out.resize(bytes);
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n = ::pread(fd_, out.data() + done, bytes - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return export_failure(std::strerror(n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    // Only while no reader runs.
    void clear() {
        // Offsets start from 0 again, so extents recorded before this point no longer mean
        // anything: the detail has to be cleared along with the spool.
        end_ = 0;
        (void)!::ftruncate(fd_, 0);
    }

private:
    int fd_ = -1;
    std::atomic<std::uint64_t> end_{0};
};

// The length goes first, seven bits to a byte and the lowest first, the high bit saying that more
// follow: 300 becomes AC 02. The text can therefore hold any byte, and below 128 bytes the length
// costs one.
void put(std::string& out, std::string_view text) {
    for (std::size_t n = text.size(); ; n >>= 7) {
        if (n < 0x80) {
            out += static_cast<char>(n);
            break;
        }
        out += static_cast<char>((n & 0x7f) | 0x80);
    }
    out += text;
}

// Undoes one put() and moves `in` past it: AC 02 gives 0x2C + (2 << 7) = 300. The result is a view
// into the caller's buffer, good only while that buffer is unchanged. A length beyond the end is
// cut to what is left.
std::string_view take(std::string_view& in) {
    std::size_t n = 0;
    // The bound on `shift` keeps a run of continuation bytes from shifting past the width of the
    // number.
    for (int shift = 0; !in.empty() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if (byte < 0x80) break;
    }
    const std::string_view text = in.substr(0, n);
    in.remove_prefix(text.size());
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// What the rows need of each status and reply, made as its page is read.

// What the translations give for one export, read once by the thread that runs it.
struct Wording {
    bool english = i18n::english();
    std::string dateForm = std::string(i18n::tr("%d/%m/%Y %H:%M"));
};

// One per thread.
class Cells {
public:
    explicit Cells(const Wording& wording) : wording_(wording) {}

    // history_date; a text met twice in a row (a sending's statuses often share one) is formatted once.
    const std::string& date(const std::string& text) {
        // known_ keeps a first text that is empty from matching the initial state. The reference
        // returned lasts until the next call with another text, so a caller that needs two dates
        // must copy the first.
        if (text == lastText_ && known_) return lastShown_;
        known_ = true;
        lastText_ = text;
        // A text that is not an RFC 3339 date is shown as it came.
        auto parsed = files::parse_rfc3339(text);
        lastShown_ = parsed ? zone_.format(std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->instant),
                                           wording_.dateForm)
                            : text;
        return lastShown_;
    }

    // The status as its record in the spool: token, msisdn, number, message, status, status date.
    void status(const Element& e, std::string& out) {
        // An empty msisdn means the recipient could not be normalised; the number cell then shows
        // it as received.
        const std::string msisdn = phone::normalize(e.text[kRecipient]).msisdn;
        // The description in the other language fills in when the preferred one is empty.
        const std::string& preferred = wording_.english ? e.text[kStatusDesc] : e.text[kStatusDescFr];
        const std::string& other = wording_.english ? e.text[kStatusDescFr] : e.text[kStatusDesc];
        // export_history takes these six texts back in this very order; nothing in the record
        // names them, so both places must change together.
        put(out, e.text[kToken]);
        put(out, msisdn);
        put(out, msisdn.empty() ? e.text[kRecipient] : phone::display(msisdn));
        put(out, e.text[kMessage]);
        put(out, preferred.empty() ? other : preferred);
        put(out, date(e.text[kStatusUpdatedOn]));
    }

    const Wording& wording() const { return wording_; }

private:
    const Wording& wording_;
    timefmt::ZoneFormat zone_;
    std::string lastText_, lastShown_;
    bool known_ = false;
};

// What a status standing for a missing sending lends to the record made for it: the first one's dates and sender.
struct FirstStatus {
    std::optional<std::string> sentOn;
    std::string scheduledDate;
    std::string sender;
};

// Statuses of one sending that follow one another in a page, and where their records lie in the spool.
struct Run {
    std::string id;
    // Counted from the start of the page's own records until the page is in the spool, from the
    // start of the spool afterwards.
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::size_t count = 0;
    FirstStatus first;
};

// A reply as the rows find it: its key ("t:" and the token, or "n:" and the msisdn of its sender) and its text.
struct Reply {
    std::string key;
    std::string entry;
};

struct Page {
    // When false, the other members may hold elements read before the error and are not to be
    // used.
    bool json = true;
    std::vector<Run> runs;
    std::vector<std::pair<std::string, Reply>> replies;
};

// The elements go under their own SendingId, or all under `id` when one is given.
Result<Page> read_status_page(std::string_view body, const std::string* id, Cells& cells, Spool& spool) {
    Page page;
    std::string bytes;
    page.json = read_elements(body, [&](const Element& e) {
        // `under` may refer to the reader's reused element, so the run below keeps its own copy.
        // With an id given, the page makes a single run at most.
        const std::string& under = id ? *id : e.text[kSendingId];
        // Only neighbours are joined: sendings A A B A make three runs, and A ends up with two
        // extents in the spool.
        if (page.runs.empty() || page.runs.back().id != under)
            page.runs.push_back({.id = under,
                                 .offset = bytes.size(),
                                 .first = {e.sentOn ? std::optional(e.text[kSentOn]) : std::nullopt,
                                           e.text[kScheduledDate], e.text[kSender]}});
        const std::size_t before = bytes.size();
        cells.status(e, bytes);
        page.runs.back().bytes += bytes.size() - before;
        ++page.runs.back().count;
    });
    // A body that is not JSON leaves nothing in the spool. A page without elements also stops
    // here, as each record has at least its six length bytes.
    if (!page.json || bytes.empty()) return page;
    // One append for the whole page, so that its runs lie together and a single offset is enough
    // to place them.
    auto at = spool.append(bytes);
    if (!at) return fail(at.error());
    // If the page landed at 5000, a run that began at 120 within it is now at 5120.
    for (Run& run : page.runs) run.offset += *at;
    return page;
}

Page read_reply_page(std::string_view body, const std::string* id, Cells& cells) {
    Page page;
    page.json = read_elements(body, [&](const Element& e) {
        // The token ties a reply to one message; without it, the sender's number has to do. The
        // prefixes keep a token and a number with the same characters apart.
        std::string key = e.text[kToken].empty() ? "n:" + phone::normalize(e.text[kFrom]).msisdn : "t:" + e.text[kToken];
        page.replies.emplace_back(id ? *id : e.text[kSendingId],
                                  Reply{std::move(key), cells.date(e.text[kReceivedOn]) + " : " + e.text[kMessage]});
    });
    return page;
}

// ---------------------------------------------------------------------------------------------------------------
// The detail of every sending, in the order received.

struct Extent {
    std::uint64_t offset;
    std::uint64_t bytes;
};

struct Stored {
    // In the order received, which is the order in which the rows come out.
    std::vector<Extent> extents;
    // Can be 0: a sending asked for on its own that has no status still gets an entry.
    std::size_t count = 0;
    FirstStatus first;
};

struct Detail {
    std::unordered_map<std::string, Stored> statuses;
    std::vector<std::string> order;  // the statuses' SendingIds, as they first came
    std::unordered_map<std::string, std::vector<Reply>> replies;

    // `first` is used only when the id is new, so the dates and sender of the earliest status
    // received are kept. The map holds its values in place as it grows, and the reference stays
    // good until the entry is erased.
    Stored& at(const std::string& id, FirstStatus first) {
        auto [it, added] = statuses.try_emplace(id);
        if (added) {
            order.push_back(id);
            it->second.first = std::move(first);
        }
        return it->second;
    }
    void add(Page&& page) {
        // Extents are appended as the pages come, so pages must be added in their own order for
        // the statuses to keep theirs.
        for (Run& run : page.runs) {
            Stored& stored = at(run.id, std::move(run.first));
            stored.extents.push_back({run.offset, run.bytes});
            stored.count += run.count;
        }
        for (auto& [id, reply] : page.replies) replies[id].push_back(std::move(reply));
    }
    void clear() {
        statuses.clear();
        order.clear();
        replies.clear();
    }
};

Result<std::optional<std::string>> get_body(const tolapi::ApiContext& service, std::string_view path,
                                            const tolapi::Query& query, std::string_view header, std::string& body) {
    // The body comes in pieces and the caller reuses the string, which may still hold the previous
    // reply or have been moved from.
    body.clear();
    return tolapi::get_streamed_with_header(
        service, path, query, header,
        [&](std::string_view bytes) {
            body += bytes;
            return true;
        },
        tolapi::kApiReplyBytes);
}

// The statuses and replies of every period. The requests go out one after another in the order of the periods
// and their pages, each page asked as soon as the previous one's cursor is known; the pages received are read
// by a few threads and added to the detail in their order. The first failure in that order is answered for the
// caller to decide, a page that is not JSON failing there as its request would have; a spool that cannot be
// written is `fatal`.
class PeriodReader {
public:
    PeriodReader(Detail& detail, Spool& spool, const Wording& wording) : detail_(detail), spool_(spool), wording_(wording) {}

    Result<void> read(const tolapi::ApiContext& service, const std::vector<Span>& periods, std::optional<std::string>& fatal) {
        // One core is left to the fetching thread: 2 cores give one reader, 3 give two, 4 or more
        // give three.
        const std::size_t count = std::clamp<std::size_t>(base::usable_cores() - 1, 1, kMostReaders);
        {
            // The threads join at the end of this block, which is why the results after it can be
            // read without the lock.
            std::vector<std::jthread> readers;
            for (std::size_t r = 0; r < count; ++r) readers.emplace_back([this] { run_reader(); });
            fetch(service, periods);
            {
                // Set under the lock: otherwise a reader that had just tested it and was about to
                // wait could miss the notification and sleep for good.
                std::lock_guard lock(mutex_);
                fetched_ = true;
            }
            changed_.notify_all();
        }
        // An exception from a reader continues here, in the calling thread. `fatal` is filled even
        // when the return value is a success, so the caller must test it first.
        if (fault_) std::rethrow_exception(fault_);
        fatal = std::move(fatal_);
        if (failure_) return fail(std::move(*failure_));
        return {};
    }

private:
    struct Job {
        bool statuses;
        std::string body;
        // Set for a page that was skipped or threw as well: the queue moves on only past jobs that
        // are done.
        bool done = false;
        Result<Page> page = Page{};
    };

    // Call with the lock held.
    bool stopped() const { return failure_ || fatal_ || fault_; }

    // False once the reading must stop.
    bool wait_for_room() {
        std::unique_lock lock(mutex_);
        // Counts pages being read as well as those waiting. Only the fetching thread pushes, so
        // the room found here is still there when its reply arrives.
        changed_.wait(lock, [&] { return jobs_.size() < kPagesAhead || stopped(); });
        return !stopped();
    }

    void fail_at(std::string error) {
        {
            std::lock_guard lock(mutex_);
            // A failed request takes the number its page would have had. If pages 0 to 4 were
            // issued, this one fails at 5, the earlier ones are still added, and a page 3 found
            // not to be JSON later takes its place as the first failure.
            if (issued_ < failedAt_) {
                failedAt_ = issued_;
                failure_ = std::move(error);
            }
        }
        changed_.notify_all();
    }

    void push(bool statuses, std::string&& body) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({statuses, std::move(body)});
            // Goes up together with the queue, so it is the number the next page will get.
            ++issued_;
        }
        changed_.notify_all();
    }

    void fetch(const tolapi::ApiContext& service, const std::vector<Span>& periods) {
        std::string body;
        for (const Span& period : periods) {
            const std::string start = api::form_u(period.start), end = api::form_u(period.end);
            // A cursor belongs to one period: the next begins without any.
            std::optional<std::string> after;
            // The bound ends the paging of a period even if cursors keep coming.
            for (int page = 0; page < kPagesPerPeriod; ++page) {
                if (!wait_for_room()) return;
                tolapi::Query query{{"start", start}, {"end", end}};
                if (after) query.emplace_back("after", *after);
                auto cursor = get_body(service, "/status", query, "X-Next-After", body);
                // The first failed request ends the fetching, so no later failure can compete with
                // it.
                if (!cursor) return fail_at(cursor.error());
                push(true, std::move(body));
                // An empty cursor ends the paging as an absent one does.
                after = std::move(*cursor);
                if (!after || after->empty()) break;
            }
            // The replies take their place in the numbering after the status pages of their
            // period, and count towards the room like them.
            if (!wait_for_room()) return;
            auto replies = get_body(service, "/replies", {{"start", start}, {"end", end}}, {}, body);
            if (!replies) return fail_at(replies.error());
            push(false, std::move(body));
        }
    }

    void run_reader() {
        Cells cells(wording_);
        std::unique_lock lock(mutex_);
        for (;;) {
            // Page numbers run over the whole export: with first_ at 4 and three jobs queued,
            // pages 4 to 6 are there, and taken_ at 5 means that 5 is next.
            changed_.wait(lock, [&] { return taken_ < first_ + jobs_.size() || fetched_; });
            // Reached only when fetching is over and no page is left to take, so the thread can
            // end.
            if (taken_ >= first_ + jobs_.size()) return;
            // A deque keeps its other elements in place while jobs come and go.
            const std::size_t number = taken_++;
            // The reference outlives the unlock: a job leaves the queue only once done, and this
            // thread alone marks this one done.
            Job& job = jobs_[number - first_];
            // A page before the first failure known may still fail before it.
            const bool skip = number > failedAt_ || fatal_ || fault_;
            // The parsing and the spool writing run without the lock; this is what lets the
            // readers work at the same time.
            lock.unlock();
            // A skipped job keeps this empty page. commit_ready drops it, since the conditions for
            // skipping do not go away: failedAt_ only moves down.
            Result<Page> page = Page{};
            try {
                if (!skip)
                    page = job.statuses ? read_status_page(job.body, nullptr, cells, spool_)
                                        : Result<Page>(read_reply_page(job.body, nullptr, cells));
            } catch (...) {
                // An exception leaving the thread's function would end the process. The lock is
                // taken again first because the loop expects to hold it.
                lock.lock();
                if (!fault_) fault_ = std::current_exception();
                job.done = true;
                commit_ready();
                continue;
            }
            // Swapped instead of cleared, as clear() would keep the memory while the page waits
            // for its turn.
            std::string().swap(job.body);
            lock.lock();
            job.page = std::move(page);
            job.done = true;
            commit_ready();
        }
    }

    // Under the lock: the jobs read, in their order.
    void commit_ready() {
        // A page read early waits for those before it: with 4 done and 3 still being read nothing
        // is added, and when 3 is done both are.
        while (!jobs_.empty() && jobs_.front().done) {
            Job& job = jobs_.front();
            // Pages from the first failure on are taken off the queue without being added.
            if (first_ < failedAt_ && !fatal_ && !fault_) {
                if (!job.page) {
                    // The only error a page carries is a spool that could not be written; text
                    // that is not JSON is told by its flag.
                    fatal_ = job.page.error();
                } else if (!job.page->json) {
                    // This page is earlier than any failure known so far, so it replaces a
                    // request's failure recorded further on.
                    failedAt_ = first_;
                    failure_ = tolapi::not_json_reply();
                } else {
                    detail_.add(std::move(*job.page));
                }
            }
            // The pop and the count go together, or first_ would no longer be the number of the
            // front job.
            jobs_.pop_front();
            ++first_;
        }
        // Wakes both sides: the fetching thread may have room now or a reason to stop.
        changed_.notify_all();
    }

    Detail& detail_;
    Spool& spool_;
    const Wording& wording_;
    // Guards everything below and the additions to the detail. The spool needs no lock for
    // appending.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;   // from the first not yet added to the detail
    std::size_t first_ = 0;  // the number of jobs_.front()
    std::size_t taken_ = 0;  // jobs handed to a reader
    std::size_t issued_ = 0;
    bool fetched_ = false;
    // The greatest value stands for no failure, so that every page number is below it.
    std::size_t failedAt_ = std::numeric_limits<std::size_t>::max();
    std::optional<std::string> failure_;
    std::optional<std::string> fatal_;
    std::exception_ptr fault_;
};

// A sending's own detail: true when read, false for a failure other than the session marker (which is the
// error); `read` gets the body.
template <class Read>
Result<bool> fetch_detail(const tolapi::ApiContext& service, const std::string& id, std::string_view path, Read read) {
    std::string body;
    auto reply = get_body(service, path, {{"sendingid", id}}, {}, body);
    std::string error;
    if (reply) {
        auto parsed = read(body);
        // An error from `read` ends the export, unlike a body that is merely not JSON, for which
        // `read` answers false.
        if (!parsed) return fail(parsed.error());
        if (*parsed) return true;
        error = tolapi::not_json_reply();
    } else {
        // With the session gone the other requests would be no use, so the marker goes up to the
        // caller instead of into the log.
        if (reply.error() == tolapi::AUTH_RETRY) return fail(reply.error());
        error = reply.error();
    }
    options::write_diagnostic_log("Historique : " + std::string(path) + " de " + id + " illisible : " + error);
    return false;
}

}  // namespace

// Text without its JSON quotes, numbers in the library's own spelling, so 1.50 becomes "1.5"; a
// null, boolean, array or object gives nothing.
std::string value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

// The same result as Cells::date, for a single date: the zone and the translation are looked up at
// each call.
std::string history_date(const std::string& text) {
    auto parsed = files::parse_rfc3339(text);
    if (!parsed) return text;
    return timefmt::format_in_zone(std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->instant),
                                   i18n::tr("%d/%m/%Y %H:%M"));
}

HistorySending read_history_record(const json& record) {
    return {.id = member_text(record, "SendingId"),
            .sentOn = member_unless_null(record, "SentOn"),
            .scheduledDate = member_text(record, "ScheduledDate"),
            .campaign = member_text(record, "Campaign"),
            .sender = member_text(record, "Sender"),
            .sampleMessage = member_text(record, "SampleMessage"),
            .source = member_text(record, "Source")};
}

std::int64_t sort_key(const HistorySending& sending) {
    auto parsed = files::parse_rfc3339(sending.sentOn ? *sending.sentOn : sending.scheduledDate);
    // Sendings without a readable date sort before all others.
    if (!parsed) return std::numeric_limits<std::int64_t>::min();
    return std::chrono::floor<std::chrono::seconds>(parsed->instant).time_since_epoch().count();
}

std::vector<Span> detail_periods(std::chrono::sys_seconds start, std::chrono::sys_seconds end) {
    std::vector<Span> periods;
    // Each period starts where the one before ends, and the last is cut short: 70 days make 30, 30
    // and 10. An empty window makes none.
    for (auto from = start; from < end; from += kPeriod) periods.push_back({from, std::min(from + kPeriod, end)});
    return periods;
}

Result<HistoryExportResult> export_history(const tolapi::ApiContext& service, std::int64_t days, const ExportSpec& spec,
                                           std::chrono::system_clock::time_point now) {
    // Computed once, so that the listing and the detail cover the same time however long the
    // export takes.
    const HistoryWindow window = history_window(days, now);
    const Wording wording;

    auto listed = tolapi::get(service, "/history", {{"start", api::form_u(window.start)}, {"end", api::form_u(window.end)}});
    if (!listed) return fail(listed.error());
    std::vector<HistorySending> sendings;
    if (listed->is_object() && listed->contains("data")) {
        const json& data = (*listed)["data"];
        // The service's "data" may be an array or a lone record; any other shape leaves the list
        // empty.
        if (data.is_array())
            for (const json& record : data) sendings.push_back(read_history_record(record));
        else if (data.is_object())
            sendings.push_back(read_history_record(data));
    }
    // The records have been copied out, so the tree's memory is given back before the detail is
    // read.
    listed->clear();

    Spool spool;
    if (auto opened = spool.open(); !opened) return fail(opened.error());
    Detail detail;
    std::optional<std::string> fatal;
    auto read = PeriodReader(detail, spool, wording).read(service, detail_periods(window.start, window.end), fatal);
    if (fatal) return fail(std::move(*fatal));
    if (!read) {
        if (read.error() == tolapi::AUTH_RETRY) return fail(read.error());
        options::write_diagnostic_log("Historique : détail par période indisponible (" + read.error() +
                                      "), lecture envoi par envoi");
        // Everything goes, even the pages read well: a sending whose statuses were cut off by the
        // failure would otherwise look complete to the loop below and lose the rest.
        detail.clear();
        spool.clear();
    }

    Cells cells(wording);
    std::unordered_set<std::string> unreadable;
    for (const HistorySending& sending : sendings) {
        // After a good period reading, only the sendings with no status seen are asked for; after
        // a failed one, all that have an id.
        if (sending.id.empty() || detail.statuses.contains(sending.id)) continue;
        auto statuses = fetch_detail(service, sending.id, "/status", [&](std::string_view body) -> Result<bool> {
            auto page = read_status_page(body, &sending.id, cells, spool);
            if (!page) return fail(page.error());
            if (!page->json) return false;
            // Makes the entry even when the page has no element, so that the sending counts as
            // read.
            detail.at(sending.id, {});
            detail.add(std::move(*page));
            return true;
        });
        if (!statuses) return fail(statuses.error());
        // Only unreadable statuses mark the sending as failed; unreadable replies are logged and
        // its rows are written without them.
        if (!*statuses) unreadable.insert(sending.id);
        auto replies = fetch_detail(service, sending.id, "/replies", [&](std::string_view body) -> Result<bool> {
            Page page = read_reply_page(body, &sending.id, cells);
            if (!page.json) return false;
            detail.replies[sending.id];
            detail.add(std::move(page));
            return true;
        });
        if (!replies) return fail(replies.error());
    }

    std::unordered_set<std::string> listedIds;
    for (const HistorySending& sending : sendings) listedIds.insert(sending.id);
    // Walks `order` and not the map, whose own order is unspecified. Sendings met only in the
    // detail join the list here, without campaign, sample message or origin.
    for (const std::string& id : detail.order) {
        const Stored& stored = detail.statuses[id];
        if (listedIds.contains(id) || stored.count == 0) continue;
        sendings.push_back({.id = id, .sentOn = stored.first.sentOn, .scheduledDate = stored.first.scheduledDate,
                            .campaign = "", .sender = stored.first.sender, .sampleMessage = "", .source = ""});
    }
    // Stable, so sendings of the same second stay in the order listed, those added from the detail
    // last.
    std::ranges::stable_sort(sendings, {}, sort_key);

    HistoryExportResult result;
    // Both kinds of row below fill their nine cells in this order.
    const std::array<std::string, 9> headings{
        i18n::say("Date d'envoi"), i18n::say("Campagne"),       i18n::say("Origine"),
        i18n::say("Expéditeur"),   i18n::say("Numéro"),         i18n::say("Message envoyé"),
        i18n::say("Statut"),       i18n::say("Statut mis à jour le"), i18n::say("Réponses")};
    const std::string unreadableText = i18n::say("détail illisible"), noneText = i18n::say("aucun détail"),
                      shortCode = i18n::say("numéro court");
    auto written = export_::write_file(spec, headings, {}, [&](export_::ExportWriter& writer) -> Result<std::uint64_t> {
        std::uint64_t rows = 0;
        std::string records, answers;
        std::unordered_map<std::string, std::vector<std::string>> index;
        for (const HistorySending& sending : sendings) {
            // A copy, because the next call to date() overwrites what it returned.
            const std::string date = cells.date(sending.sentOn ? *sending.sentOn : sending.scheduledDate);
            const std::string origin = origin_label(sending.source);
            const std::string& sender = sending.sender.empty() ? shortCode : sending.sender;
            const bool failed = unreadable.contains(sending.id);
            if (failed) result.failed.push_back(sending.campaign + " (" + cells.date(sending.sentOn.value_or("")) + ")");
            std::optional<Stored> stored;
            if (auto at = detail.statuses.find(sending.id); !failed && at != detail.statuses.end()) {
                // Taken out of the detail, so that memory shrinks as the rows are written.
                stored = std::move(at->second);
                detail.statuses.erase(at);
            }
            std::vector<Reply> replies;
            if (auto at = detail.replies.find(sending.id); at != detail.replies.end()) {
                replies = std::move(at->second);
                detail.replies.erase(at);
            }
            if (!stored || stored->count == 0) {
                // The sample message from the listing stands in for the messages, and the status
                // cell says whether the detail was unreadable or empty.
                const std::array<std::string_view, 9> row{date, sending.campaign, origin, sender, "", sending.sampleMessage,
                                                          failed ? unreadableText : noneText, "", ""};
                if (auto done = export_::write_row(writer, row); !done) return fail(done.error());
                ++rows;
                continue;
            }
            index.clear();
            // Replies with the same key are gathered in the order received.
            for (Reply& reply : replies) index[std::move(reply.key)].push_back(std::move(reply.entry));
            for (const Extent& extent : stored->extents) {
                // The views taken below point into `records`, so the next read has to wait until
                // their rows are written.
                if (auto got = spool.read(extent.offset, extent.bytes, records); !got) return fail(got.error());
                for (std::string_view in = records; !in.empty();) {
                    // The variables are initialised from left to right, which matches the order in
                    // which Cells::status put the texts.
                    const std::string_view token = take(in), msisdn = take(in), number = take(in), message = take(in),
                                           status = take(in), updated = take(in);
                    answers.clear();
                    auto found = index.end();
                    if (!index.empty() && !token.empty()) found = index.find("t:" + std::string(token));
                    // The number is tried only when the token found nothing.
                    if (found == index.end() && !index.empty()) found = index.find("n:" + std::string(msisdn));
                    if (found != index.end()) {
                        for (const std::string& entry : found->second) {
                            if (!answers.empty()) answers += '\n';
                            answers += entry;
                        }
                        // A group of replies is shown once, on the first status that matches it:
                        // of two messages to one number, a reply without a token goes with the
                        // first.
                        index.erase(found);
                    }
                    const std::array<std::string_view, 9> row{date, sending.campaign, origin, sender, number,
                                                              message, status, updated, answers};
                    if (auto done = export_::write_row(writer, row); !done) return fail(done.error());
                    ++rows;
                }
            }
        }
        return rows;
    });
    if (!written) return fail(written.error());
    result.path = written->path;
    // Includes the sendings added from the detail, so it can exceed the number the service listed.
    result.sendings = sendings.size();
    result.rows = written->rows;
    return result;
}

}  // namespace tolvix::account
