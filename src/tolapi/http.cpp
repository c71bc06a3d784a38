/*
 * Carries out one HTTP request with libcurl, start to end, and hands back status, headers and
 * body, or a failure. exchange sets up an easy handle, drives it through a multi handle in its own
 * loop, and lets the callbacks fill one Transfer: the header callback records the status that the
 * body callback then uses to choose between the caller's sink and a held body. Libcurl keeps raw
 * pointers to locals of exchange and to the request, so these must outlive the loop. The form
 * helpers and the status phrases at the end stand apart and share no state with it.
 */
#include "tolapi/http.h"

#include <curl/curl.h>

#include <charconv>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "i18n/i18n.h"

namespace tolvix::tolapi {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    // curl_global_init has to be done before the first handle is made, and concurrent first
    // exchanges wait here until it is.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one exchange, shared by on_header and on_body through libcurl's user pointer. It owns
// neither out nor sink. tooLarge and sinkStopped record why on_body broke off, since libcurl
// reports the same write error for both.
struct Transfer {
    HttpOutcome* out;
    const std::function<bool(std::string_view)>* sink;
    std::size_t maxBody = 0;
    // Counts sunk bytes as well as held ones, so the cap also bounds a streamed body.
    std::size_t bodyBytes = 0;
    bool tooLarge = false;
    std::size_t cap = 0;  // the one passed
    bool sinkStopped = false;
    // True from a status line to the blank line that closes its block, so a blank line after
    // trailers cannot restart bodyStart.
    bool inHeaders = false;
    Clock::time_point bodyStart{};
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: tolower on a negative char is undefined.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// libcurl calls this with one complete header line at a time, line ending included. A status line
// opens a block, a blank line closes it, and a line with neither a blank nor a colon is ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply's headers are forgotten.
        t->out->headers.clear();
        t->out->status = 0;
        auto space = line.find(' ');
        // "HTTP/1.1 200 OK" has its first space at 8, so the three characters from 9 give 200.
        // Text that is no number gives 0.
        if (space != std::string_view::npos) t->out->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        t->inHeaders = true;
    } else if (line.empty()) {
        // The blank line after a 1xx reply does not count: the final reply is still to come, and
        // headersDone would end a headersOnly request too early.
        if (t->inHeaders && t->out->status >= 200) {
            t->out->headersDone = true;
            t->bodyStart = Clock::now();
        }
        t->inHeaders = false;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // Repeated names are kept as separate entries, in order of arrival.
        t->out->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

// Any other answer than the count makes libcurl end the transfer at once, however much the peer still sends.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A sink gets the body of a 2xx reply only; an error body goes to out->body, where the caller
    // can read the service's explanation.
    const bool sinking = *t->sink && t->out->status >= 200 && t->out->status <= 299;
    // A streamed request's refusal is held, and held as a service's object would be.
    const size_t cap = *t->sink && !sinking ? std::min(t->maxBody, kApiReplyBytes) : t->maxBody;
    // The right side is the room left, written so that it cannot wrap below zero. With a cap of
    // 100 and 90 bytes taken, a chunk of 10 passes and one of 11 ends the transfer, with nothing
    // of that chunk kept.
    if (n > cap - std::min(cap, t->bodyBytes)) {
        t->tooLarge = true;
        t->cap = cap;
        return CURL_WRITEFUNC_ERROR;
    }
    t->bodyBytes += n;
    if (sinking) {
        // The view points into libcurl's buffer and is valid during this call only.
        if (!(*t->sink)(std::string_view(data, n))) {
            t->sinkStopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        t->out->body.append(data, n);
    }
    return n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A body handed over as libcurl asks for it. libcurl sends a request again on a fresh connection when a reused
// one closes before any reply: a rewind once bytes have left is refused, so the exchange fails instead.
struct Upload {
    std::string_view body;
    std::size_t at = 0;
};

// Hands over the next piece and advances at. Once the body is used up n is 0, which libcurl takes
// as the end of the upload.
size_t on_read(char* data, size_t size, size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->body.size() - u->at);
    std::memcpy(data, u->body.data() + u->at, n);
    u->at += n;
    return n;
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto* u = static_cast<Upload*>(user);
    // at is still 0 only while on_read has handed nothing over, so a rewind then repeats nothing.
    if (origin == SEEK_SET && offset == 0 && u->at == 0) return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
}

// A null or empty detail falls back to libcurl's general text for the code, so text is filled
// either way.
HttpFailure build_failure(CURLcode code, const char* detail) {
    HttpFailure f;
    f.code = code;
    f.text = detail && *detail ? detail : curl_easy_strerror(code);
    return f;
}

}  // namespace

// A whole number of mebibytes is given in Mo, anything else in Ko with the remainder dropped:
// 2097152 gives 2 Mo, 1572864 gives 1536 Ko.
std::string body_cap_text(std::size_t bytes) {
    const bool mega = bytes % (std::size_t{1} << 20) == 0;
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, mega ? bytes >> 20 : bytes >> 10).ptr;
    std::string n(digits, end);
    return mega ? i18n::say("réponse de plus de {n} Mo", {{"n", n}}) : i18n::say("réponse de plus de {n} Ko", {{"n", n}});
}

// Names match without regard to case. When a name is repeated the first one received wins; a
// header present but empty gives an empty string, not nullopt.
std::optional<std::string> HttpOutcome::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

// The multi handle holds the connections between exchanges; the easy handle is set up again for each.
struct KeptConnection::Handles {
    std::mutex mutex;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    // Declared after multi so that it is destroyed before it.
    std::unique_ptr<CURL, EasyDeleter> easy;
};

KeptConnection::KeptConnection() : handles_(std::make_unique<Handles>()) {}
// Defined here because Handles must be a complete type where its unique_ptr is destroyed.
KeptConnection::~KeptConnection() = default;

// Blocks until the reply is complete, its headers are in (headersOnly), the time is up or
// something fails. HTTP error statuses are not failures, and redirects come back as replies since
// following them is not switched on. After a failure, out still holds whatever status, headers and
// body had arrived.
HttpOutcome exchange(const ClientSettings& settings, const HttpRequest& request, KeptConnection* kept) {
    global_init();
    HttpOutcome out;
    Transfer transfer{&out, &request.bodySink, request.maxBody};
    std::unique_lock<std::mutex> one_at_a_time;
    std::unique_ptr<CURL, EasyDeleter> own_easy;
    std::unique_ptr<CURLM, MultiDeleter> own_multi;
    CURL* c = nullptr;
    CURLM* m = nullptr;
    if (kept) {
        auto& h = *kept->handles_;
        // Held until return, so exchanges sharing a KeptConnection run one after another. The wait
        // for it is not charged to the timeout, whose clock starts later.
        one_at_a_time = std::unique_lock(h.mutex);
        // Handles are made on first use; one that could not be made stays null and is tried again
        // by the next exchange.
        if (!h.multi) h.multi.reset(curl_multi_init());
        if (!h.easy) h.easy.reset(curl_easy_init());
        // Drops the previous exchange's options, such as its token and body, but leaves the open
        // connections in the multi handle.
        if (h.easy) curl_easy_reset(h.easy.get());
        c = h.easy.get();
        m = h.multi.get();
    } else {
        own_easy.reset(curl_easy_init());
        own_multi.reset(curl_multi_init());
        c = own_easy.get();
        m = own_multi.get();
    }
    if (!c || !m) {
        out.failure = build_failure(CURLE_FAILED_INIT, nullptr);
        return out;
    }
    // Libcurl writes here during the transfer; starting empty lets build_failure notice that it
    // wrote nothing.
    char errorText[CURL_ERROR_SIZE] = "";
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& h) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        // The append returns the list's head, normally the one already owned. It is released
        // first, because reset would otherwise free the list still in use; a null result leaves
        // the old list owned.
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& h : request.headers) add_header(h);
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
    add_header("Expect:");

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which matters as the diagnosis runs
    // exchanges on several threads at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
    // Sets only the verb that is sent. Whether a body goes along is decided by the options below.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    Upload upload{request.body ? std::string_view(*request.body) : std::string_view()};
    if (request.body && kept) {
        // A kept connection may be a reused one that the server has just closed, so the body goes
        // through on_read and on_seek, which can refuse a second sending. A request without kept
        // starts on a fresh connection and needs no such guard.
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &upload);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.body) {
        // Libcurl does not copy this data, so request.body must stay unchanged until the transfer
        // ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        // A POST without a body is sent as an empty one, with a Content-Length of 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    if (request.bearer) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, request.bearer->c_str());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Without this, a proxy's own "200" to CONNECT would pass through on_header, set headersDone
    // and end a headersOnly probe before the target had answered.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.timeout.count()));
    switch (settings.proxyUse) {
        case ClientSettings::ProxyUse::system: break;  // libcurl reads the proxy variables itself
        case ClientSettings::ProxyUse::direct:
            // An empty proxy also switches off the proxy variables.
            curl_easy_setopt(c, CURLOPT_PROXY, "");
            break;
        case ClientSettings::ProxyUse::manual:
            curl_easy_setopt(c, CURLOPT_PROXY, settings.proxyUrl.c_str());
            // Overrides a no_proxy variable, so that no host slips past the proxy the user chose.
            curl_easy_setopt(c, CURLOPT_NOPROXY, "");
            if (settings.proxyUser) {
                curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, settings.proxyUser->c_str());
                curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, settings.proxyPassword.value_or("").c_str());
                curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
            }
            break;
    }
    if (settings.extraCaFile) {
        // This file replaces the default bundle, so the system's certificate directory is named as
        // well to keep its authorities accepted.
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.extraCaFile->c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }

    curl_multi_add_handle(m, c);
    const auto start = Clock::now();
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool timedOut = false;
    while (!finished) {
        int running = 0;
        // Moves the transfer as far as it can go without waiting; the callbacks run inside this
        // call, on this thread.
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        // Checked before the deadline, so a transfer that completed just as time ran out still
        // counts as complete.
        if (finished) break;
        // Leaves result at CURLE_OK: breaking off after the headers is a success here.
        if (request.headersOnly && out.headersDone) break;
        // With per_phase the clock starts anew once the headers are in. With a 30 s timeout and
        // headers after 20 s, the body has until 50 s; under the other limit everything must end
        // by 30 s.
        auto phaseStart = settings.limit == ClientSettings::Limit::per_phase && out.headersDone ? transfer.bodyStart : start;
        auto deadline = phaseStart + settings.timeout;
        auto now = Clock::now();
        if (now >= deadline) {
            timedOut = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The conversion drops fractions, so 0.4 ms left gives 0; the added 1 avoids polling
        // without a pause until the deadline. Socket activity ends the wait sooner.
        curl_multi_poll(m, nullptr, 0, static_cast<int>(std::min<long long>(wait + 1, 50)), nullptr);
    }
    if (result != CURLE_OK) {
        // When the loop itself gave up, libcurl has written no matching text, so the general
        // description of a timeout is used.
        HttpFailure f = build_failure(result, timedOut ? nullptr : errorText);
        // The second test covers libcurl's own connect timeout.
        f.timeout = timedOut || result == CURLE_OPERATION_TIMEDOUT;
        f.tooLarge = transfer.tooLarge;
        f.sinkStopped = transfer.sinkStopped;
        // Replaces libcurl's text, which would speak only of a failed write.
        if (f.tooLarge) f.text = body_cap_text(transfer.cap);
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        // Any one of these signs is enough: libcurl was ready to send, a status came back, or
        // on_read gave out bytes. The diagnosis relies on it to tell a connection that never came
        // up from one that broke later.
        f.requestSent = pretransfer > 0 || out.status > 0 || upload.at > 0;
        // The proxy's answer to CONNECT, 0 if there was none. These details must be read before
        // the reset below wipes them.
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &f.proxyStatus);
        long proxyCode = CURLPX_OK;
        curl_easy_getinfo(c, CURLINFO_PROXY_ERROR, &proxyCode);
        f.proxyCode = static_cast<int>(proxyCode);
        out.failure = std::move(f);
    }
    // Also abandons a transfer still under way, and must come before the easy handle is reset or
    // freed.
    curl_multi_remove_handle(m, c);
    // What the handle points at goes with this call.
    if (kept) curl_easy_reset(c);
    return out;
}

// Encodes as application/x-www-form-urlencoded, byte by byte: "a b" gives "a+b", "~" gives "%7E",
// and a UTF-8 "é" gives "%C3%A9".
std::string form_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative value would be out of range for isalnum and for the hex index.
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
            out += static_cast<char>(ch);
        } else if (ch == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// Reverses form_encode and never fails: a "%" without two hex digits after it stays as it is, so
// "100%" comes back unchanged.
std::string form_decode(std::string_view text) {
    auto digit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '+') {
            out += ' ';
        } else if (ch == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a "+". Decoded characters are not looked at again, so
            // it does not turn into a space.
            out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else {
            out += ch;
        }
    }
    return out;
}

// Keeps the order, duplicates and empty values: {"a b", "1&2"}, {"c", ""} gives "a+b=1%262&c=".
std::string form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even a first pair with an empty name and value leaves "=" in out, so the separator is
        // never missed.
        if (!out.empty()) out += '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

// The views point at string literals and stay valid for the whole run. A status not listed, 0
// included, gets the default text, so the result is never empty.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace tolvix::tolapi
