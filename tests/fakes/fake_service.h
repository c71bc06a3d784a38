// The SMS service's web API played over real HTTPS on 127.0.0.1: replies scripted per method, path and
// call number, 401 for a token it does not know, a request log and an in-flight counter.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace httplib {
struct Response;
}

namespace tolvix::fakes {

// Holds replies until released.
class Gate {
public:
    void release();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool released_ = false;
};

// A body without end: `head`, then `unit` over and over until the client hangs up. `sent` counts the bytes
// written, so that a test can see where the client stopped reading.
struct EndlessBody {
    std::string head;
    std::string unit;
    std::atomic<std::uint64_t> sent{0};
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as it is
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};  // before the status line
    std::shared_ptr<Gate> hold;          // before the status line, until released
    // After the status line and half the body: stall for `delay`-free `stall`, or drop the connection.
    // `drop`: the status line and headers, then the connection drops before any of the body.
    // `hangup`: the connection closes before any byte of the reply, as a peer that went down after acting.
    enum class BodyFault { none, stall, cut, drop, hangup } bodyFault = BodyFault::none;
    std::chrono::milliseconds stall{0};
    std::shared_ptr<EndlessBody> endless;  // when set, the body (chunked) in place of `body`

    static Reply json(int status, const nlohmann::json& value);
    static Reply endless_body(int status, std::string head, std::string unit, std::string contentType = "application/json");
    static Reply text(int status, std::string body, std::string contentType = "text/plain");
    static Reply empty(int status);
};

// `depth` arrays nested in one another: "[[[…]]]".
std::string nested_arrays(std::size_t depth);

struct LoggedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::string rawQuery;
    std::string body;
    std::optional<std::string> bearer;
    std::string userAgent;
};

// How the scripted "/send" answers: each number of the body is accepted unless listed here, and the faults
// of one call number (1 = the first "/send") come after the service has acted on that call.
struct SendScript {
    // The price list as "/user" gives its "Rates": when set, each recipient costs what the scripted "/cost"
    // charges it under the same list, and a number no rate covers is "Invalid", as "/cost" has it. Unset, every
    // accepted recipient costs 0.045.
    std::optional<nlohmann::json> rates;
    std::set<std::string> invalid;                   // numbers as the body gives them ("+33...")
    std::map<std::string, std::string> filtered;     // number -> reason
    bool withTokens = true;                          // false: the elements carry no "Token"
    long long firstSendingId = 70001;                // one more per accepted call
    std::chrono::milliseconds delay{0};              // before each reply
    std::shared_ptr<Gate> hold;                      // before each reply, until released
    std::map<int, Reply::BodyFault> faults;          // acted on, then its reply is cut
    std::map<int, std::shared_ptr<Gate>> holdCall;   // that call's reply only, until released
    // Told of each accepted body with a "ScheduledDateTime", as an element of "/scheduled" lists it (the
    // stand-in's account records keep it, so that it can be cancelled).
    std::function<void(nlohmann::json)> onScheduled;
};

// How the scripted "/cost" answers: every recipient of the body accepted at `price`. A body is known by the
// number of its first recipient ("+33..."), which may have a reply of its own (a failure) and a gate that holds
// its reply until released.
struct CostScript {
    double price = 0.045;
    // The price list as "/user" gives its "Rates": when set, each recipient is priced as the service prices it,
    // by the SMS of its own message (its fields filled from its MetaData, with the STOP mention a commercial
    // message under a sender gets, counted as the application counts them) at the cost of the longest prefix of
    // its number; a number no rate covers is "Invalid". "/send" prices so under SendScript::rates. Unset, every
    // recipient costs `price`.
    std::optional<nlohmann::json> rates;
    std::optional<double> credits;  // "Credits" of each reply, when set
    std::map<std::string, Reply> replies;
    std::map<std::string, std::shared_ptr<Gate>> holds;
};

// One recipient that the scripted "/send" accepted.
struct AcceptedRecipient {
    std::string token;
    std::string phone;
    int call = 0;
    long long sendingId = 0;
};

// How the scripted "/status" and "/replies" answer for a sending (the query's `sendingid`) that the scripted
// "/send" accepted: each recipient delivered unless the script says otherwise, and the first recipients of
// the sending each send one of the replies. A reply scripted with `on` or `on_call` still wins (a failing,
// refused or held "/replies").
struct ResultsScript {
    std::map<std::string, std::string> states = {};  // number as the body gives it -> "pending", "failed" or "unknown"
    int pendingEvery = 0;                        // every n-th recipient of a sending pending (0: none)
    int failedEvery = 0;                         // every n-th failed, when not pending
    std::vector<std::string> replies = {};
};

class FakeService {
public:
    // HTTPS with the test authority's certificate, or plain HTTP (the local stand-in).
    explicit FakeService(bool https = true);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::string base_url() const;
    int port() const { return server_.port(); }

    // The tokens the service takes; a request with any other (or none) gets 401.
    void accept_token(const std::string& token);
    void forget_token(const std::string& token);
    // Every call of that method and path, unless a call number has its own reply (1 = the first call).
    void on(const std::string& method, const std::string& path, Reply reply);
    void on_call(const std::string& method, const std::string& path, int call, Reply reply);

    // Answers the requests that no scripted reply matches (after the token check); none leaves them to 404.
    // A later call replaces the responder.
    void serve(std::function<std::optional<Reply>(const LoggedRequest&)> responder);
    // Another responder, kept beside the one of `serve` and asked after it, in the order added.
    void also_serve(std::function<std::optional<Reply>(const LoggedRequest&)> responder);
    // "/send" answered from its body by the script; on_call still wins for a call number of its own.
    void serve_send(SendScript script);
    // "/cost" answered from its body by the script; on_call still wins for a call number of its own.
    void serve_cost(CostScript script);
    // What the scripted "/send" accepted, in arrival order.
    std::vector<AcceptedRecipient> accepted() const;
    // "/status" and "/replies" answered for the accepted recipients, by the script.
    void serve_results(ResultsScript script);

    // What it keeps, bounded for a long-running stand-in: the log keeps the latest requests within `requests`
    // requests and `bodyBytes` bytes of bodies (the last one even when larger alone), and "/status" and
    // "/replies" know the latest `recipients` recipients "/send" accepted. Counts are never dropped. A test's
    // service keeps everything.
    struct Bounds {
        std::size_t requests = SIZE_MAX;
        std::size_t bodyBytes = SIZE_MAX;
        std::size_t recipients = SIZE_MAX;
    };
    void keep_at_most(Bounds bounds);
    // What it holds now: the requests of its log with the bytes of their bodies, and the accepted recipients.
    struct Kept {
        std::size_t requests = 0;
        std::size_t bodyBytes = 0;
        std::size_t recipients = 0;
    };
    Kept kept() const;
    std::vector<LoggedRequest> requests() const;
    int calls(const std::string& method, const std::string& path) const;
    // The connections its requests came on (a client that keeps its connection makes one for many).
    int connections() const;
    int in_flight() const { return inFlight_.load(); }
    // The most requests it was answering at once since it started.
    int max_in_flight() const { return maxInFlight_.load(); }

private:
    void handle(const void* request, void* response, std::string body);
    void trim();

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::set<std::string> tokens_;
    std::map<std::pair<std::string, std::string>, Reply> always_;
    std::map<std::tuple<std::string, std::string, int>, Reply> once_;
    std::map<std::pair<std::string, std::string>, int> counts_;
    std::deque<LoggedRequest> log_;
    std::size_t logBodyBytes_ = 0;
    Bounds bounds_;
    std::set<int> peerPorts_;
    std::function<std::optional<Reply>(const LoggedRequest&)> responder_;
    std::vector<std::function<std::optional<Reply>(const LoggedRequest&)>> alsoServed_;
    std::optional<SendScript> send_;
    std::optional<ResultsScript> results_;
    std::deque<AcceptedRecipient> accepted_;
    std::optional<CostScript> cost_;
    std::atomic<int> inFlight_ = 0;
    std::atomic<int> maxInFlight_ = 0;
};

// The account's two blocklists as the service keeps them: GET "/blacklist" and "/bouncelist" in full or after
// `lastid` with the details header, POST and DELETE of at most 500 numbers answered with OK and ERRORS.
class FakeBlocklists {
public:
    struct Item {
        std::int64_t id;
        std::string phone;
        std::string date;
        std::string source;
    };
    // Serves the lists on the service; `details` is the header's value, none for no header.
    void attach(FakeService& service, std::optional<std::string> details = "1");
    // Adds with the next identifier.
    void add(const std::string& path, std::string phone, std::string date = "2025-01-15 10:00:00",
             std::string source = "sms");
    std::vector<Item> items(const std::string& path) const;

private:
    std::optional<Reply> answer(const LoggedRequest& request);
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Item>> lists_;
    std::int64_t next_ = 1000;
    std::optional<std::string> details_;
};

// The text assistant and the link shortener: GET "/ai/translate", "/ai/tone" and "/ai/message" answer a
// proposal that names the action and its query values, GET "/shortenurl" a short link on `host` numbered by
// call. A refusal is scripted on the service with on/on_call, which win over these answers.
class FakeAssistant {
public:
    explicit FakeAssistant(std::string host) : host_(std::move(host)) {}
    void attach(FakeService& service);
    // The short link the n-th shortener call answers (1 = the first).
    std::string short_link(int n) const;

private:
    std::optional<Reply> answer(const LoggedRequest& request);
    std::string host_;
    std::atomic<int> shortened_ = 0;
};

// "a=1&b=x+y" into decoded pairs, in order.
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& raw);
// Writes a scripted reply, its hold, delay and body fault included.
void write_reply(const Reply& reply, httplib::Response& res);

}  // namespace tolvix::fakes
