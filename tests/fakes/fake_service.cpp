/*
 * Answers HTTP requests on a loopback server as a scripted SMS service would, and logs them. The
 * routes lead to FakeService::handle(), which under one lock counts the call, checks the bearer
 * token, picks a reply, logs the request and trims the log; the reply is written after the lock is
 * released, so one that waits does not block the others. Recipients taken by "/send" are stored,
 * and "/status" and "/replies" are later built from them. Blocklists and the assistant plug in as
 * responders, asked when no script has answered.
 */
#include "fake_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <httplib.h>

#include "base/utf8.h"
#include "message/smstext_length/smstext.h"

#include "tolapi/http.h"

namespace tolvix::fakes {

// The gate stays open once released: the flag is kept, so a wait() that comes after this call
// returns at once, and one release lets through all the threads that wait.
void Gate::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    open_.notify_all();
}

void Gate::wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock before sleeping and after each wake-up, so neither an
    // earlier release nor a spurious wake-up is mistaken.
    open_.wait(lock, [&] { return released_; });
}

Reply Reply::json(int status, const nlohmann::json& value) {
    Reply r;
    r.status = status;
    // dump() throws on text that is not valid UTF-8, so broken bytes have to be scripted with
    // text() instead. The content type stays the one a new Reply has.
    r.body = value.dump();
    return r;
}

Reply Reply::text(int status, std::string body, std::string contentType) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

Reply Reply::empty(int status) { return text(status, ""); }

Reply Reply::endless_body(int status, std::string head, std::string unit, std::string contentType) {
    Reply r = text(status, "", std::move(contentType));
    // Held by shared pointer: the copies of this Reply, and the provider made in write_reply(),
    // add to the same count of bytes sent, which can therefore still be read while the body is
    // streaming.
    r.endless = std::make_shared<EndlessBody>();
    r.endless->head = std::move(head);
    r.endless->unit = std::move(unit);
    return r;
}

// A depth of 3 gives "[[[]]]": valid JSON whose nesting is the depth asked for.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<std::pair<std::string, std::string>> decode_query(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // Pieces are split at "&" and "=" before they are decoded, so an encoded "&" or "=" stays
    // inside its value. "a=1&&b&c=x=y" gives a="1", b="" and c="x=y": the empty piece is dropped,
    // a name without "=" gets an empty value, and the first "=" alone separates.
    while (start <= raw.size() && !raw.empty()) {
        size_t amp = raw.find('&', start);
        std::string piece = raw.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            out.emplace_back(tolapi::form_decode(piece.substr(0, eq)),
                             eq == std::string::npos ? "" : tolapi::form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

void write_reply(const Reply& reply, httplib::Response& res) {
    // The gate comes first and the delay is counted from its release. Both block the thread that
    // serves this connection, which is why handle() calls this method without its lock.
    if (reply.hold) reply.hold->wait();
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    if (reply.endless) {
        auto endless = reply.endless;
        // The unit is repeated into a block of at least 64 KiB so that a write sends many units at
        // once. It must not be empty, or the block would not grow. Blocks hold whole units, so a
        // stream of array elements stays well formed from one write to the next.
        auto block = std::make_shared<std::string>();
        while (block->size() < (64u << 10)) *block += endless->unit;
        res.set_chunked_content_provider(reply.contentType, [endless, block](size_t offset, httplib::DataSink& sink) {
            // Offset 0 marks the first call, which sends the head if there is one; the later calls
            // send the block. The provider does not signal an end, so the body goes on until a
            // write fails, as when the client closes the connection.
            const std::string& piece = offset == 0 && !endless->head.empty() ? endless->head : *block;
            if (!sink.write(piece.data(), piece.size())) return false;
            endless->sent += piece.size();
            return true;
        });
        return;
    }
    if (reply.bodyFault == Reply::BodyFault::none) {
        // An empty 204 is left without content or content type. An empty body under another status
        // still gets its content type.
        if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.contentType);
        return;
    }
    // The providers below are called after this method has returned and the caller's Reply is
    // gone, so the body is kept in shared memory. An empty body is replaced by 64 spaces, so that
    // there is something to cut or to stall on.
    auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(64, ' ') : reply.body);
    if (reply.bodyFault == Reply::BodyFault::drop) {
        // The full length is announced in the headers, then the provider gives up before the first
        // byte: the client gets a status and headers but no body.
        res.set_content_provider(body->size(), reply.contentType, [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    auto fault = reply.bodyFault;
    auto stall = reply.stall;
    res.set_content_provider(body->size(), reply.contentType,
                             [body, fault, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The provider is called again with the number of bytes already
                                 // written as the offset. With a body of 64 bytes, the first call
                                 // sends 32; the second, at offset 32, either ends the connection
                                 // short of the announced length or sleeps and sends the other 32.
                                 if (offset == 0) {
                                     sink.write(body->data(), body->size() / 2);
                                     return true;
                                 }
                                 if (fault == Reply::BodyFault::cut) return false;
                                 std::this_thread::sleep_for(stall);
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                             });
}

namespace {

// The SMS a message takes, counted by the application's own rules: a stand-in with a GSM 03.38 set of its own
// would price a message the desktop counts in one SMS at two Unicode parts.
std::uint32_t sms_parts(std::string_view text, const std::string& encoding) {
    return smstext::analyze(text, smstext::mode_of(encoding)).parts;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// The recipient's own message: each {{ name }} its MetaData names (as written, or in another case) filled in,
// then the STOP mention.
std::string recipient_text(const nlohmann::json& request, const nlohmann::json& recipient) {
    const auto& message = request.value("Message", nlohmann::json::object());
    const auto& options = request.value("Options", nlohmann::json::object());
    // The text stays unchanged while it is read: "at" moves through the template and not through
    // the result, so a "{{" brought in by a recipient's value is not filled in again.
    const std::string text = message.value("Text", "");
    const auto& meta = recipient.value("MetaData", nlohmann::json::object());
    const std::string phone = recipient.value("PhoneNumber", "");
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::string out;
    for (std::size_t at = 0;;) {
        // "Hi {{ name }}!" has its braces at 3 and 11: "Hi " is copied, " name " is trimmed to
        // "name", and reading goes on at 13 with "!". A "{{" that no "}}" follows is copied as it
        // is, with the rest of the text.
        const std::size_t open = text.find("{{", at);
        const std::size_t close = open == std::string::npos ? open : text.find("}}", open + 2);
        if (close == std::string::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        const std::string name = trimmed(std::string_view(text).substr(open + 2, close - open - 2));
        // Cells that are not text are passed over, and the last key that matches wins. "phone"
        // falls back on the recipient's own number if the MetaData has no such name. A name found
        // nowhere leaves its placeholder in the message, braces included, where it counts towards
        // the length.
        std::optional<std::string> value;
        for (const auto& [key, cell] : meta.items())
            if (cell.is_string() && (key == name || lower(key) == lower(name))) value = cell.get<std::string>();
        if (!value && lower(name) == "phone") value = phone;
        out += value ? *value : text.substr(open, close + 2 - open);
        at = close + 2;
    }
    // The mention is part of the text that recipient_cost() measures, so it can push a message
    // into one more SMS. A sender made of spaces counts as none.
    const std::string sender = message.value("Sender", "");
    if (options.value("Strategy", "") == "commercial" && !trimmed(sender).empty())
        out += phone.starts_with("+33") ? "\nSTOP au " TOLVIX_STOP_SHORT_NUMBER : "\nSTOP: " TOLVIX_STOP_LINK_HOST;
    return out;
}

// What the service charges one recipient of a body: its own message's SMS at the cost of the longest prefix of
// the price list that begins its number; none for a number no rate covers, which the service refuses.
std::optional<double> recipient_cost(const nlohmann::json& rates, const nlohmann::json& request,
                                     const nlohmann::json& recipient) {
    const std::string phone = recipient.value("PhoneNumber", "");
    const std::string digits = phone.starts_with('+') ? phone.substr(1) : phone;
    std::optional<double> price;
    std::size_t longest = 0;
    for (const auto& rate : rates) {
        // A prefix may be written as text or as a number: 33 and "33" give the same one. A missing
        // code is dumped as "null", which no number begins with, so that rate is passed over.
        const auto code = rate.value("CountryCode", nlohmann::json());
        const auto cost = rate.value("Cost", nlohmann::json());
        const std::string prefix = code.is_string() ? code.get<std::string>() : code.dump();
        // With rates for "33" at 0.04 and "336" at 0.05, "+33612345678" pays 0.05, whichever rate
        // is listed first. Between two rates of the same prefix the first stays, since the length
        // has to be greater.
        if (!prefix.empty() && prefix.size() > longest && digits.starts_with(prefix) && cost.is_number()) {
            longest = prefix.size();
            price = cost.get<double>();
        }
    }
    if (!price) return std::nullopt;
    const auto& options = request.value("Options", nlohmann::json::object());
    // The price is per SMS: at 0.05, a message that takes two parts costs 0.10.
    return *price * sms_parts(recipient_text(request, recipient), options.value("Encoding", "auto"));
}

// A total as the service writes it, free of the binary sum's drift.
double total_cost(double sum) { return std::round(sum * 1e6) / 1e6; }

// The reply of the scripted "/send" to one body; what it took is appended to `taken`.
Reply answer_send(const SendScript& script, const std::string& body, int call, long long id,
                  std::deque<AcceptedRecipient>& taken) {
    // Parsed without exceptions: a body that is not JSON gives a discarded value, which is no
    // object and so gets the 400 below.
    auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("Recipients") || !request["Recipients"].is_array())
        return Reply::json(400, {{"Message", "The request is invalid."}});
    nlohmann::json ok = nlohmann::json::array(), invalid = nlohmann::json::array(), filtered = nlohmann::json::array();
    double cost = 0;
    for (const auto& r : request["Recipients"]) {
        const std::string phone = r.value("PhoneNumber", "");
        const std::string token = r.value("Token", "");
        nlohmann::json element = {{"PhoneNumber", phone}, {"MSISDN", phone}};
        if (script.withTokens) element["Token"] = token;
        // Without a price list each recipient costs a flat 0.045, whatever the length of the
        // message. With one, a missing price makes the recipient invalid.
        const std::optional<double> price = script.rates ? recipient_cost(*script.rates, request, r) : 0.045;
        // The invalid test comes before the filtered one, so a number scripted as both is reported
        // as invalid. Neither kind is charged nor added to the taken recipients, so "/status" and
        // "/replies" do not know them.
        if (script.invalid.contains(phone) || !price) {
            invalid.push_back(element);
            continue;
        }
        if (auto f = script.filtered.find(phone); f != script.filtered.end()) {
            element["FilteredReason"] = f->second;
            filtered.push_back(element);
            continue;
        }
        // The sending id stored here is what answer_results() looks for, and the order of these
        // entries decides which recipients get the scripted states and replies.
        taken.push_back({token, phone, call, id});
        element["Cost"] = *price;
        cost += *price;
        ok.push_back(element);
    }
    cost = total_cost(cost);
    const auto& options = request.value("Options", nlohmann::json::object());
    // Called when at least one recipient was taken and the request names a date. It runs inside
    // handle()'s lock, so the callback must not wait for another thread that needs this service.
    if (script.onScheduled && !ok.empty() && options.is_object() && options.contains("ScheduledDateTime")) {
        const auto& message = request.value("Message", nlohmann::json::object());
        script.onScheduled({{"SendingId", id},
                            {"ScheduledDateTime", options["ScheduledDateTime"]},
                            {"Campaign", options.value("CampaignName", "")},
                            {"Message", message.is_object() ? message.value("Text", "") : ""},
                            {"NbSMS", ok.size()},
                            {"Cost", cost}});
    }
    Reply reply = Reply::json(200, {{"SendingId", id}, {"OK", ok}, {"Invalid", invalid}, {"Filtered", filtered},
                                    {"TotalCost", cost}});
    reply.delay = script.delay;
    reply.hold = script.hold;
    // Faults and gates are chosen by call number, counted from 1. A gate set for this call
    // replaces the script's general one; the wait itself takes place later, outside the lock.
    if (auto fault = script.faults.find(call); fault != script.faults.end()) reply.bodyFault = fault->second;
    if (auto gate = script.holdCall.find(call); gate != script.holdCall.end()) reply.hold = gate->second;
    return reply;
}

// The "PhoneNumber" of each element of a body's top-level "Recipients" array, picked out while the text is
// checked to be JSON, without a tree and without the texts of the rest: the tree of a body of 5,000 recipients,
// and even a parser's events, took the fake longer than the client's own work that the benchmarks time, so the
// fake would not answer at once. Like the tree, the last of repeated keys wins; a text that is not JSON, or
// holds broken UTF-8 or a bad escape, is refused as the tree's parser refuses it.
// The bytes of a JSON string that end nothing and escape nothing.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    // Bytes from 0x80 up count as plain, since UTF-8 is checked on the whole string afterwards.
    // Control bytes below 0x20 stay out: JSON does not allow them bare in a string.
    for (int c = 0x20; c < 256; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// A recursive descent over the text with one cursor, at_. value() looks at the first byte and
// hands over to string(), number(), literal() or its own loops, which leave the cursor just past
// what they read. A false from any of them ends the whole read, so the flags need no restoring on
// that way out.
class RecipientNumbers {
public:
    // The numbers, or none when the body is no object with a "Recipients" array of objects whose numbers are
    // text.
    static std::optional<std::vector<std::string>> read(const std::string& body) {
        RecipientNumbers r(body);
        r.space();
        // After the body's value nothing but white space may follow: "{} x" is refused. The flags
        // are looked at last, once the syntax of the whole text has been checked.
        if (!r.value(0) || (r.space(), r.at_ != r.text_.size()) || !r.topObject_ || !r.isArray_ || r.badElement_)
            return std::nullopt;
        return std::move(r.numbers_);
    }

private:
    explicit RecipientNumbers(std::string_view text) : text_(text) {}

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool literal(std::string_view word) {
        // At the end of the text substr() gives a shorter piece, which differs from the word, so
        // no separate test for the end is needed.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    // A string at at_, its text decoded into `out` when asked for.
    bool string(std::string* out) {
        // The caller has seen the opening quote at at_. The token is taken with both its quotes,
        // so that it can be parsed as a JSON text of its own if it holds an escape.
        const std::size_t from = at_++;
        bool escaped = false;
        while (at_ < text_.size() && text_[at_] != '"') {
            // Past the bytes that need no look, a run at a time.
            while (at_ < text_.size() && kPlain[static_cast<unsigned char>(text_[at_])]) ++at_;
            if (at_ == text_.size() || text_[at_] == '"') break;
            const auto ch = static_cast<unsigned char>(text_[at_]);
            if (ch < 0x20) return false;
            if (ch == '\\') {
                // The backslash and the byte after it are stepped over together, so an escaped
                // quote does not end the string. Whether the escape is a valid one is decided by
                // the parser further down.
                escaped = true;
                if (++at_ == text_.size()) return false;
            }
            ++at_;
        }
        if (at_ == text_.size()) return false;
        const std::string_view token = text_.substr(from, ++at_ - from);
        if (!escaped) {
            const std::string_view inner = token.substr(1, token.size() - 2);
            // Checked even when the caller does not want the text, so broken UTF-8 in an ignored
            // field still refuses the body.
            if (!base::valid_utf8(inner)) return false;
            if (out) out->assign(inner);
            return true;
        }
        // Escapes are rare here: the tree's parser reads them, and refuses what it refuses.
        auto decoded = nlohmann::json::parse(token, nullptr, false);
        if (!decoded.is_string()) return false;
        if (out) *out = decoded.get<std::string>();
        return true;
    }
    bool number() {
        const std::size_t from = at_;
        const auto digits = [&] {
            const std::size_t start = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > start;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        // A leading zero stands alone: for "012" this reads "0" and returns, and the caller then
        // refuses the "1" where it expects a comma or a closing bracket. A point or an exponent
        // needs at least one digit after it, so "1." and "1e" are refused here.
        if (at_ < text_.size() && text_[at_] == '0') ++at_;
        else if (!digits()) return false;
        if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits())) return false;
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        return at_ > from;
    }
    // One value at `depth` (0 for the body itself); `key` is the member it is the value of, if any.
    bool value(int depth, const std::string* key = nullptr) {
        if (at_ == text_.size()) return false;
        const char ch = text_[at_];
        // In {"Recipients":[{"PhoneNumber":"+336"}]} the body is at depth 0, the array at 1, the
        // element at 2 and the number at 3. Depth alone is not enough: the same shape under
        // another key also reaches 3, hence the inElement_ flag.
        const bool recipients = depth == 1 && key && *key == "Recipients";
        const bool number_of_element = depth == 3 && inElement_ && key && *key == "PhoneNumber";
        if (depth == 0) topObject_ = ch == '{';
        // A repeated "Recipients" starts again from nothing, so neither the numbers nor a bad
        // element of the earlier one remain.
        if (recipients) {
            isArray_ = ch == '[';
            badElement_ = false;
            numbers_.clear();
        }
        if (depth == 2 && inRecipients_) {
            // The slot is made before the element is read, so one without a "PhoneNumber" still
            // counts, with an empty number. A repeated "PhoneNumber" writes over the same slot.
            if (ch == '{') numbers_.emplace_back();
            else badElement_ = true;
        }
        if (number_of_element && ch != '"') badElement_ = true;
        switch (ch) {
            case '"': return string(number_of_element ? &numbers_.back() : nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            case '{': {
                const bool element = depth == 2 && inRecipients_;
                ++at_;
                space();
                if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
                for (;;) {
                    if (at_ == text_.size() || text_[at_] != '"') return false;
                    std::string name;
                    // Only the names that matter are decoded.
                    if (!string(depth <= 2 ? &name : nullptr)) return false;
                    space();
                    if (!literal(":")) return false;
                    space();
                    // The flag is put back after each member, so that leaving a nested object does
                    // not change what the members after it are taken for.
                    const bool was = inElement_;
                    inElement_ = element;
                    // Names deeper than the recipients' own members were not decoded, so an empty
                    // name is passed on there, which matches nothing.
                    if (!value(depth + 1, &name)) return false;
                    inElement_ = was;
                    space();
                    if (literal("}")) return true;
                    // After a comma the loop expects another name, so a trailing comma before "}"
                    // is refused.
                    if (!literal(",")) return false;
                    space();
                }
            }
            case '[': {
                ++at_;
                const bool was = inRecipients_;
                // True just for the elements of the top-level "Recipients": an array nested
                // further down sets it to false, and the value from before is put back on leaving.
                inRecipients_ = recipients;
                space();
                if (at_ < text_.size() && text_[at_] == ']') return ++at_, inRecipients_ = was, true;
                for (;;) {
                    if (!value(depth + 1)) return false;
                    space();
                    if (literal("]")) return inRecipients_ = was, true;
                    if (!literal(",")) return false;
                    space();
                }
            }
            default: return number();
        }
    }

    // A view into the caller's body, which has to live until read() returns; the numbers are
    // copies of their own.
    std::string_view text_;
    std::size_t at_ = 0;
    // topObject_, isArray_ and badElement_ are findings that read() judges at the end;
    // inRecipients_ and inElement_ tell where the descent stands now.
    bool topObject_ = false, isArray_ = false, inRecipients_ = false, inElement_ = false, badElement_ = false;
    std::vector<std::string> numbers_;
};

// Every recipient priced as "/send" prices it under the same list.
Reply answer_priced_cost(const CostScript& script, const std::string& body) {
    // Needs script.rates to be set, which answer_cost() tests first. The price depends on the
    // texts and the MetaData, so here the body is read into a tree after all.
    auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("Recipients") || !request["Recipients"].is_array())
        return Reply::json(400, {{"Message", "The request is invalid."}});
    nlohmann::json ok = nlohmann::json::array(), invalid = nlohmann::json::array();
    double total = 0;
    for (const auto& r : request["Recipients"]) {
        const std::string phone = r.value("PhoneNumber", "");
        const std::optional<double> cost = recipient_cost(*script.rates, request, r);
        if (!cost) {
            invalid.push_back({{"PhoneNumber", phone}});
            continue;
        }
        ok.push_back({{"PhoneNumber", phone}, {"Cost", *cost}});
        total += *cost;
    }
    nlohmann::json answer = {{"Filtered", nlohmann::json::array()}, {"Invalid", invalid}, {"OK", ok},
                             {"TotalCost", total_cost(total)}};
    if (script.credits) answer["Credits"] = *script.credits;
    return Reply::json(200, answer);
}

Reply answer_cost(const CostScript& script, const std::string& body) {
    auto recipients = RecipientNumbers::read(body);
    if (!recipients) return Reply::json(400, {{"Message", "The request is invalid."}});
    // Scripted replies and gates are found by the first number of the body, whatever the order in
    // which requests arrive. An empty list is looked up under the empty string. A scripted reply
    // wins over the price list, and the price list over the flat price.
    const std::string first = recipients->empty() ? "" : recipients->front();
    Reply reply;
    if (auto own = script.replies.find(first); own != script.replies.end()) {
        reply = own->second;
    } else if (script.rates) {
        reply = answer_priced_cost(script, body);
    } else {
        // Written as text, for the same reason the body is not read into a tree.
        std::string answer = R"({"Filtered":[],"Invalid":[],"OK":[)";
        // An entry with a number of 12 characters takes 31 bytes, comma included, so 32 each and
        // 64 for the end avoid most regrowing.
        answer.reserve(answer.size() + recipients->size() * 32 + 64);
        for (std::size_t i = 0; i < recipients->size(); ++i) {
            const std::string& number = (*recipients)[i];
            answer += i ? R"(,{"PhoneNumber":)" : R"({"PhoneNumber":)";
            // A number with a quote, a backslash or a control byte goes through the JSON writer to
            // be escaped; the others are copied as they are.
            if (std::ranges::all_of(number, [](char c) { return kPlain[static_cast<unsigned char>(c)]; }))
                answer.append(1, '"').append(number).append(1, '"');
            else
                answer += nlohmann::json(number).dump();
            answer += '}';
        }
        answer += R"(],"TotalCost":)";
        answer += nlohmann::json(script.price * static_cast<double>(recipients->size())).dump();
        if (script.credits) answer += R"(,"Credits":)" + nlohmann::json(*script.credits).dump();
        answer += '}';
        reply.status = 200;
        reply.body = std::move(answer);
    }
    // Applies to all three kinds of reply, and replaces a gate that the scripted one had.
    if (auto gate = script.holds.find(first); gate != script.holds.end()) reply.hold = gate->second;
    return reply;
}

// The service writes its dates without an offset, in Paris time; these are fixed so that tests can name them.
Reply answer_results(const ResultsScript& script, const LoggedRequest& request,
                     const std::deque<AcceptedRecipient>& accepted) {
    long long sending = 0;
    for (const auto& [key, value] : request.query)
        if (key == "sendingid") sending = std::atoll(value.c_str());
    static const std::map<std::string, std::pair<int, std::pair<const char*, const char*>>> kStates = {
        {"delivered", {10, {"Delivered", "Remis"}}},
        {"pending", {20, {"Waiting for delivery", "En attente de remise"}}},
        {"failed", {30, {"Not delivered", "Non remis"}}},
        {"unknown", {50, {"Unknown", "Inconnu"}}}};
    nlohmann::json out = nlohmann::json::array();
    std::size_t index = 0, replied = 0;
    for (const auto& r : accepted) {
        // The store holds the recipients of all sendings, so index counts those of this sending
        // alone, from 1. Recipients that trim() has dropped are missing from the answer and shift
        // the count.
        if (r.sendingId != sending) continue;
        ++index;
        if (request.path == "/replies") {
            // The first recipients of the sending get one reply each, in order, until the scripted
            // ones run out. Braced lists are evaluated from left to right, so the message is read
            // before the date's increment moves to the next: the first is dated 11:00:00, the
            // second 11:01:00.
            if (replied < script.replies.size())
                out.push_back({{"Token", r.token},
                               {"From", r.phone.starts_with('+') ? r.phone.substr(1) : r.phone},
                               {"Message", script.replies[replied]},
                               {"ReceivedOn", "2025-03-04 11:0" + std::to_string(replied++) + ":00"}});
            continue;
        }
        // A state set for the number wins, then the pending rhythm, then the failed one. With
        // pendingEvery 2 and failedEvery 3, the third recipient has failed, while the sixth is
        // pending. A state must be a key of kStates, or at() throws.
        std::string state = "delivered";
        if (auto named = script.states.find(r.phone); named != script.states.end()) state = named->second;
        else if (script.pendingEvery > 0 && index % script.pendingEvery == 0) state = "pending";
        else if (script.failedEvery > 0 && index % script.failedEvery == 0) state = "failed";
        const auto& [code, texts] = kStates.at(state);
        out.push_back({{"Token", r.token}, {"StatusState", state}, {"StatusCode", code}, {"StatusDesc", texts.first},
                       {"StatusDescFr", texts.second}, {"SentOn", "2025-03-04 10:00:05"},
                       {"StatusUpdatedOn", "2025-03-04 10:00:30"}});
    }
    return Reply::json(200, out);
}

// The history's requests by period are left to the responders.
// Closes this server's end of the connection from `peer_port` under the server's feet: the descriptor is
// given /dev/null in its place, so that what the server still writes there goes nowhere.
void hang_up(int local_port, int peer_port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        // Both ports have to match. The server's port alone would fit its other connections too,
        // and a client in this same process has the two ports the other way round, so its end is
        // left alone. The listening socket has no peer and was passed over above.
        if (ntohs(local.sin_port) != local_port || ntohs(peer.sin_port) != peer_port) continue;
        // Putting another file under the same number, instead of closing it, keeps the number in
        // use: otherwise a file opened meanwhile could receive it, and the server would write to
        // or close that one.
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing < 0) return;
        ::dup2(nothing, fd);
        ::close(nothing);
        return;
    }
}

bool of_one_sending(const LoggedRequest& request) {
    return std::ranges::any_of(request.query, [](const auto& pair) { return pair.first == "sendingid"; });
}

}  // namespace

FakeService::FakeService(bool https) : server_(https) {
    // The patterns match any path, so routing is left to handle(). These methods use the body the
    // library has already read; POST reads its own.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res, req.body); };
    auto& routes = server_.routes();
    routes.Get(".*", handler);
    // A cost or send body of 5,000 recipients is about a megabyte: read into room made for it at once, rather
    // than grown and copied as it arrives.
    routes.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        std::string body;
        const std::string length = req.get_header_value("Content-Length");
        // At most nine digits are accepted, so stoul() cannot overflow and throw. Without a usable
        // length the body simply grows as it arrives.
        if (!length.empty() && length.size() < 10 && std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; }))
            body.reserve(std::stoul(length));
        read([&](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        });
        handle(&req, &res, std::move(body));
    });
    routes.Delete(".*", handler);
    routes.Put(".*", handler);
    // The service keeps a connection open for as many requests as a client sends on it.
    routes.set_keep_alive_max_count(std::numeric_limits<int>::max());
    // Started last, when the routes and the keep-alive limit are in place.
    server_.start();
}

// Stopped here, while the maps, scripts and lock that the handlers use still exist.
FakeService::~FakeService() { server_.stop(); }

std::string FakeService::base_url() const { return server_.origin(); }

void FakeService::accept_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.insert(token);
}

void FakeService::forget_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.erase(token);
}

void FakeService::on(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    // A later call for the same method and path replaces the reply. A reply set by on_call() for
    // that very call wins over it, and so do the send and cost scripts for their own paths.
    always_[{method, path}] = std::move(reply);
}

void FakeService::on_call(const std::string& method, const std::string& path, int call, Reply reply) {
    std::lock_guard lock(mutex_);
    once_[{method, path, call}] = std::move(reply);
}

void FakeService::serve_send(SendScript script) {
    std::lock_guard lock(mutex_);
    send_ = std::move(script);
}

void FakeService::serve_cost(CostScript script) {
    std::lock_guard lock(mutex_);
    cost_ = std::move(script);
}

void FakeService::serve_results(ResultsScript script) {
    std::lock_guard lock(mutex_);
    results_ = std::move(script);
}

std::vector<AcceptedRecipient> FakeService::accepted() const {
    std::lock_guard lock(mutex_);
    return {accepted_.begin(), accepted_.end()};
}

void FakeService::keep_at_most(Bounds bounds) {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
    // Applied at once to what is already kept, and then after each logged request.
    trim();
}

// Under the lock.
void FakeService::trim() {
    while (!log_.empty() && (log_.size() > bounds_.requests || (log_.size() > 1 && logBodyBytes_ > bounds_.bodyBytes))) {
        // The sum has to follow each removal, or the byte bound would drift. With a bound of 100
        // bytes and bodies of 60, 30 and 50, the oldest goes and 80 remain. A single body larger
        // than the bound stays, so that the latest request can still be read.
        logBodyBytes_ -= log_.front().body.size();
        log_.pop_front();
    }
    if (accepted_.size() > bounds_.recipients)
        accepted_.erase(accepted_.begin(), accepted_.begin() + static_cast<std::ptrdiff_t>(accepted_.size() - bounds_.recipients));
}

FakeService::Kept FakeService::kept() const {
    std::lock_guard lock(mutex_);
    Kept kept{.requests = log_.size(), .recipients = accepted_.size()};
    // Added up from the log itself instead of copied from the running sum.
    for (const auto& entry : log_) kept.bodyBytes += entry.body.size();
    return kept;
}

std::vector<LoggedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

int FakeService::connections() const {
    std::lock_guard lock(mutex_);
    // Taken from the client ports that handle() notes with a request, so a connection that has
    // sent none is not counted.
    return static_cast<int>(peerPorts_.size());
}

int FakeService::calls(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Requests refused for their token count too, and trimming the log does not lower the number.
    auto it = counts_.find({method, path});
    return it == counts_.end() ? 0 : it->second;
}

void FakeService::handle(const void* request, void* response, std::string body) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) entry.rawQuery = req.target.substr(q + 1);
    entry.query = decode_query(entry.rawQuery);
    entry.body = std::move(body);
    entry.userAgent = req.get_header_value("User-Agent");
    std::string auth = req.get_header_value("Authorization");
    // Left unset when the header is missing or has another scheme, which is refused like an
    // unknown token. The comparison is exact, case included.
    if (auth.rfind("Bearer ", 0) == 0) entry.bearer = auth.substr(7);
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // Counted before the token is checked, so a refused request uses up a call number: a reply
        // scripted for call 1 is not given if call 1 had a bad token.
        int n = ++counts_[{req.method, req.path}];
        // The order of the branches is the order of precedence: token, reply for this call, send
        // and cost scripts, reply for the path, results, responders, 404. So serve_send() wins
        // over on("POST", "/send"), while on("GET", "/status") wins over serve_results().
        if (!entry.bearer || !tokens_.contains(*entry.bearer)) {
            reply = Reply::json(401, {{"Message", "Authorization has been denied for this request."}});
        } else if (auto one = once_.find({req.method, req.path, n}); one != once_.end()) {
            reply = one->second;
        } else if (send_ && req.method == "POST" && req.path == "/send") {
            // With a first id of 100, the third call gets 102. Refused calls leave gaps.
            const long long id = send_->firstSendingId + static_cast<long long>(n) - 1;
            reply = answer_send(*send_, entry.body, n, id, accepted_);
        } else if (cost_ && req.method == "POST" && req.path == "/cost") {
            reply = answer_cost(*cost_, entry.body);
        } else if (auto all = always_.find({req.method, req.path}); all != always_.end()) {
            reply = all->second;
        } else if (results_ && req.method == "GET" && (req.path == "/status" || req.path == "/replies") &&
                   of_one_sending(entry)) {
            reply = answer_results(*results_, entry, accepted_);
        } else {
            // Responders run under the lock, so they must not wait on a thread that needs this
            // service. The one set by serve() is asked first, then the added ones in their order,
            // until one answers.
            std::optional<Reply> served = responder_ ? responder_(entry) : std::nullopt;
            for (const auto& responder : alsoServed_)
                if (!served) served = responder(entry);
            reply = served ? *served
                           : Reply::json(404, {{"Message", "No HTTP resource was found that matches the request URI."}});
        }
        // Under the same lock as its count, so that no one sees the one without the other.
        logBodyBytes_ += entry.body.size();
        log_.push_back(std::move(entry));
        trim();
        peerPorts_.insert(req.remote_port);
    }
    // The connection ends without a status line: of the reply, its gate alone is used, and the
    // request is logged but not counted in flight.
    if (reply.bodyFault == Reply::BodyFault::hangup) {
        if (reply.hold) reply.hold->wait();
        hang_up(server_.port(), req.remote_port);
        return;
    }
    // Counted in flight once logged, so that a test that sees n in flight also sees their n calls.
    const int now = ++inFlight_;
    // Raises the maximum without a lock. A failed exchange reloads seen: if this thread has 3 and
    // another has just stored 4, then 3 > 4 is false and the loop ends with 4 kept.
    for (int seen = maxInFlight_.load(); now > seen && !maxInFlight_.compare_exchange_weak(seen, now);) {
    }
    write_reply(reply, res);
    // The count covers the gate and the delay, but not a body streamed by a provider, which is
    // sent after the handler returns.
    --inFlight_;
}

void FakeService::serve(std::function<std::optional<Reply>(const LoggedRequest&)> responder) {
    std::lock_guard lock(mutex_);
    // Replaces the main responder; those added by also_serve() stay.
    responder_ = std::move(responder);
}

void FakeService::also_serve(std::function<std::optional<Reply>(const LoggedRequest&)> responder) {
    std::lock_guard lock(mutex_);
    alsoServed_.push_back(std::move(responder));
}

void FakeBlocklists::attach(FakeService& service, std::optional<std::string> details) {
    details_ = std::move(details);
    // Takes the place of the service's main responder. The lambda holds this object's address, so
    // the object must live as long as the service may ask it.
    service.serve([this](const LoggedRequest& r) { return answer(r); });
}

void FakeBlocklists::add(const std::string& path, std::string phone, std::string date, std::string source) {
    std::lock_guard lock(mutex_);
    // The ids come from one counter for both lists, so they rise within a list but may have gaps.
    lists_[path].push_back({++next_, std::move(phone), std::move(date), std::move(source)});
}

std::vector<FakeBlocklists::Item> FakeBlocklists::items(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto at = lists_.find(path);
    return at == lists_.end() ? std::vector<Item>{} : at->second;
}

std::optional<Reply> FakeBlocklists::answer(const LoggedRequest& r) {
    if (r.path != "/blacklist" && r.path != "/bouncelist") return std::nullopt;
    // Taken while the service already holds its own lock. Nothing here calls back into the
    // service, so the two locks are taken in one order.
    std::lock_guard lock(mutex_);
    auto& list = lists_[r.path];
    if (r.method == "GET") {
        // Items after the last id the client has: with ids 1, 2 and 3, "lastid=1" gives 2 and 3.
        // Without it the whole list is sent.
        std::int64_t after = 0;
        for (const auto& [k, v] : r.query)
            if (k == "lastid") after = std::stoll(v);
        nlohmann::json out = nlohmann::json::array();
        for (const Item& i : list)
            if (i.id > after)
                out.push_back({{"PhoneNumber", i.phone}, {"Id", i.id}, {"DateAdded", i.date}, {"Source", i.source}});
        Reply reply = Reply::json(200, out);
        if (details_) reply.headers.emplace_back("x-tolvix-details", *details_);
        return reply;
    }
    if (r.method != "POST" && r.method != "DELETE") return std::nullopt;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("PhoneNumbers") || !body["PhoneNumbers"].is_array() ||
        body["PhoneNumbers"].size() > 500)
        return Reply::json(400, {{"Message", "PhoneNumbers: at most 500 numbers."}});
    nlohmann::json ok = nlohmann::json::array(), errors = nlohmann::json::array();
    for (const auto& n : body["PhoneNumbers"]) {
        const std::string number = n.is_string() ? n.get<std::string>() : "";
        // From 1 to 15 digits, without a "+". An element that is not text became an empty number
        // above and fails here.
        const bool digits = !number.empty() && number.size() <= 15 &&
                            number.find_first_not_of("0123456789") == std::string::npos;
        // Searched afresh for each number, since adding or erasing makes the iterator invalid. It
        // also makes repeats within one body count: the second copy in a POST is already in the
        // list, and in a DELETE it is not found.
        auto at = std::find_if(list.begin(), list.end(), [&](const Item& i) { return i.phone == number; });
        if (!digits) {
            errors.push_back({{"PhoneNumber", number}, {"Error", "Invalid phone number"}});
        } else if (r.method == "POST" && at != list.end()) {
            errors.push_back({{"PhoneNumber", number}, {"Error", "Number already in list"}});
        } else if (r.method == "DELETE" && at == list.end()) {
            errors.push_back({{"PhoneNumber", number}, {"Error", "Number not found"}});
        } else {
            if (r.method == "POST")
                list.push_back({++next_, number, "2025-03-04 11:00:00", "manual"});
            else
                list.erase(at);
            ok.push_back(number);
        }
    }
    // The status is 200 even if each number failed; the client has to read "ERRORS".
    return Reply::json(200, {{"OK", ok}, {"ERRORS", errors}});
}

void FakeAssistant::attach(FakeService& service) {
    // Added beside the main responder, so the assistant and the blocklists can serve the same
    // service.
    service.also_serve([this](const LoggedRequest& r) { return answer(r); });
}

std::string FakeAssistant::short_link(int n) const { return "https://" + host_ + "/s" + std::to_string(n); }

std::optional<Reply> FakeAssistant::answer(const LoggedRequest& r) {
    if (r.method != "GET") return std::nullopt;
    // Of a repeated parameter the first value is kept. The map is a local copy, so reading a
    // missing name below just gives an empty text.
    std::map<std::string, std::string> q(r.query.begin(), r.query.end());
    if (r.path == "/shortenurl") {
        if (!q.contains("url")) return Reply::json(400, {{"Message", "url is required."}});
        // Each call takes a new number, even for an address shortened before: "/s1", then "/s2".
        const std::string link = short_link(++shortened_);
        return Reply::json(200, {{"ShortenedUrl", link}, {"ShortenedUrlSMS", link}, {"LongUrl", q["url"]}});
    }
    // The result shows what was asked: "lng=en" and "text=Bonjour" give "[en] Bonjour".
    if (r.path == "/ai/translate") return Reply::json(200, {{"Result", "[" + q["lng"] + "] " + q["text"]}});
    if (r.path == "/ai/tone") return Reply::json(200, {{"Result", "[" + q["tone"] + "] " + q["text"]}});
    if (r.path == "/ai/message")
        return Reply::json(200, {{"Result", "[" + q["lng"] + (q["emojis"] == "1" ? " 🙂" : "") + "] " + q["description"]}});
    // Leaves other paths to the next responder or the 404.
    return std::nullopt;
}

}  // namespace tolvix::fakes
