/*
 * Turns one archive part into handler events by pushing its inflated pieces through expat. The
 * expat callbacks share a context that counts element depth and holds the namespace bindings, so
 * each name is resolved before the handler sees it. A part whose header states 1 MiB or more is
 * inflated on a second thread that passes pieces through a short queue; a smaller one is inflated
 * and parsed in turn on the caller's thread. A handler can stop the parse from within an event,
 * and the end of the parse tells that stop apart from malformed XML and from a failure of the
 * archive.
 */
#include "import/zip_xml.h"

#include <expat.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tolvix::import {

// The namespace bindings in force, innermost last, with a small cache of resolved prefixes: a sheet uses a
// handful of prefixes millions of times, and its bindings hardly ever change below the root. URIs are interned
// for the whole parse, so one URI is always the same string at the same address.
class XmlScope {
public:
    // Takes the element's xmlns attributes.
    void open(const char** pairs, int depth) {
        bool declared = false;
        for (const char** p = pairs; *p; p += 2) {
            if (p[0][0] != 'x' || std::strncmp(p[0], "xmlns", 5) != 0) continue;
            std::string_view name = p[0];
            // Elements of an unordered_set keep their address when it rehashes, so bindings and
            // cache may hold this pointer for the whole parse; a URI seen before gives its
            // existing string.
            const std::string* uri = &*uris_.emplace(p[1]).first;
            // A default declaration is stored under the empty prefix, "xmlns:r" under "r"; a name
            // such as "xmlnsfoo" is an ordinary attribute and is passed over.
            if (name.size() == 5) bindings_.push_back({"", uri, depth});
            else if (name[5] == ':') bindings_.push_back({std::string(name.substr(6)), uri, depth});
            else continue;
            declared = true;
        }
        // A new binding may shadow a cached prefix, so the cached answers are dropped.
        if (declared) cache_ = {};
    }
    // Must get the depth its element was opened with: bindings are pushed in depth order, so those
    // of the closing element are the tail.
    void close(int depth) {
        bool dropped = false;
        while (!bindings_.empty() && bindings_.back().depth == depth) {
            bindings_.pop_back();
            dropped = true;
        }
        // Cached prefixes are views into the bindings just popped and would dangle.
        if (dropped) cache_ = {};
    }
    std::string_view resolve(std::string_view prefix) const {
        // The test of `uri` keeps an unused slot, whose prefix is empty too, from answering for
        // the default namespace.
        for (auto& entry : cache_)
            if (entry.uri && entry.prefix == prefix) return *entry.uri;
        // The XML namespaces standard binds this prefix without a declaration.
        if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
            if (it->prefix == prefix) {
                // The slots are refilled in turn, the fifth prefix replacing the first. An unbound
                // prefix is not cached and resolves to an empty URI.
                cache_[next_] = {it->prefix, it->uri};
                next_ = (next_ + 1) % cache_.size();
                return *it->uri;
            }
        return {};
    }
    XmlName element(std::string_view name) const {
        std::size_t colon = name.find(':');
        // An element without prefix takes the default namespace, unlike an attribute. With a
        // prefix, "x:row" gives the URI bound to "x" and the local name "row".
        if (colon == std::string_view::npos) return {resolve({}), name};
        return {resolve(name.substr(0, colon)), name.substr(colon + 1)};
    }

private:
    struct Binding {
        std::string prefix;
        const std::string* uri;
        int depth;
    };
    struct Cached {
        std::string_view prefix;
        const std::string* uri = nullptr;
    };
    std::unordered_set<std::string> uris_;
    std::deque<Binding> bindings_;  // a deque keeps the cached prefixes in place as bindings come and go
    mutable std::array<Cached, 4> cache_{};
    mutable std::size_t next_ = 0;
};

namespace {

struct Context {
    XmlHandler* handler;
    XmlScope scope;
    int depth = 0;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<Context*>(data);
    ++context->depth;
    // Comes before any name is resolved, because an element's own xmlns attributes already apply
    // to its name and to its other attributes.
    context->scope.open(attributes, context->depth);
    context->handler->start(context->scope.element(name), XmlAttributes(attributes, context->scope));
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* context = static_cast<Context*>(data);
    // The reverse order of on_start: the end name still needs the bindings its element declared.
    context->handler->end(context->scope.element(name));
    context->scope.close(context->depth);
    --context->depth;
}

void XMLCALL on_text(void* data, const XML_Char* text, int size) {
    static_cast<Context*>(data)->handler->text(std::string_view(text, static_cast<std::size_t>(size)));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // Stopping inside the callback makes XML_Parse report an error, which parse_xml_part
    // recognises by `stopped_` and does not call malformed.
    static_cast<Context*>(data)->handler->stop("the part declares a document type, which workbooks never do");
}

struct FreeParser {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, FreeParser>;

// The parser keeps the address of `context`, which therefore must outlive it and stay in place.
// The encoding given here overrides the one the document declares.
Parser make_parser(Context& context) {
    Parser parser(XML_ParserCreate("UTF-8"));
    if (!parser) throw std::bad_alloc();
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    return parser;
}

std::string parse_error(XML_Parser parser) {
    return std::string("malformed XML (") + XML_ErrorString(XML_GetErrorCode(parser)) + ", line " +
           std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
}

}  // namespace

// An empty `ns` matches unprefixed attributes alone, so a prefix that is not bound, which resolves
// to empty as well, cannot pass for one. The local name is compared first, which spares most
// prefixes their lookup.
const char* XmlAttributes::find(std::string_view ns, std::string_view local) const {
    for (const char** p = pairs_; *p; p += 2) {
        std::string_view name = p[0];
        std::size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            if (ns.empty() && name == local) return p[1];
        } else if (name.substr(colon + 1) == local && !ns.empty() && name.substr(0, colon) != "xmlns" &&
                   scope_.resolve(name.substr(0, colon)) == ns) {
            return p[1];
        }
    }
    return nullptr;
}

void XmlHandler::stop(std::string description) {
    // The first stop decides the outcome; a later one cannot replace its description.
    if (stopped_) return;
    stopped_ = true;
    error_ = std::move(description);
    // XML_FALSE ends the parse for good rather than suspending it. Expat may still deliver an
    // event already under way, such as the end of an empty element.
    if (parser_) XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

namespace {

// Inflates on a thread of its own while the caller parses: zlib and expat then share the work of a large part
// instead of taking turns. At most a few pieces wait between them.
class Inflater {
public:
    // The name is copied for the thread, but the archive is only referred to and must outlive this
    // object.
    Inflater(const ZipArchive& archive, std::string_view part)
        : thread_([this, &archive, name = std::string(part)] { run(archive, name); }) {}
    ~Inflater() {
        // The thread may be waiting for room in a full queue; joining without cancelling first
        // would then wait forever.
        cancel();
        thread_.join();
    }

    // The next piece, or false once the part is done (or failed: see `result`).
    bool next(std::string& piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || done_; });
        // Looks at the queue and not at `done_`, so pieces queued before the inflating ended are
        // still handed out.
        if (full_.empty()) return false;
        // The caller's last buffer goes back with its capacity, for `run` to fill again.
        spare_.push_back(std::move(piece));
        piece = std::move(full_.front());
        full_.pop_front();
        changed_.notify_all();
        return true;
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    // Once `next` said false.
    Result<void> result() {
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    static constexpr std::size_t kWaiting = 4;

    void run(const ZipArchive& archive, const std::string& name) {
        Result<void> result = archive.stream(name, [&](std::string_view piece) {
            // Held while a piece is queued and released on return, so the inflating between pieces
            // runs unlocked.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return full_.size() < kWaiting || cancelled_; });
            if (cancelled_) return false;
            std::string buffer;
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
            buffer.assign(piece);
            full_.push_back(std::move(buffer));
            changed_.notify_all();
            return true;
        });
        // The result and `done_` change under one lock, so a caller that saw `next` return false
        // finds the final result.
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        done_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> full_;
    std::vector<std::string> spare_;
    Result<void> result_;
    bool done_ = false, cancelled_ = false;
    std::thread thread_;  // last: started once the members above exist
};

constexpr std::uint64_t kPipelineFrom = std::uint64_t{1} << 20;

}  // namespace

Result<void> parse_xml_part(const ZipArchive& archive, std::string_view part, XmlHandler& handler,
                            bool* archive_fault) {
    if (archive_fault) *archive_fault = false;
    // Declared before the parser and so destroyed after it.
    Context context{&handler, {}};
    Parser parser = make_parser(context);
    // Lets the handler's `stop` reach expat; reset on every return below, since the parser dies
    // with this function.
    handler.parser_ = parser.get();
    std::string failure;
    auto feed = [&](std::string_view piece) {
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), XML_FALSE) == XML_STATUS_ERROR) {
            if (!handler.stopped_) failure = parse_error(parser.get());
            return false;
        }
        return true;
    };
    Result<void> read;
    // The stated size only picks the route, so a wrong one costs speed at most. An entry that does
    // not exist counts as 0 and its failure comes from `stream`.
    if (archive.size(part).value_or(0) >= kPipelineFrom) {
        Inflater inflater(archive, part);
        std::string piece;
        bool more = true;
        while (more && inflater.next(piece)) more = feed(piece);
        // `more` still true means the queue ran dry, so the result is final; otherwise the parse
        // ended first and the rest of the part is not wanted.
        if (more) read = inflater.result();
        else inflater.cancel();
    } else {
        read = archive.stream(part, feed);
    }
    // An archive failure outranks the parse. The handler may already have received events from the
    // pieces before it.
    if (!read) {
        handler.parser_ = nullptr;
        if (archive_fault) *archive_fault = true;
        return fail(std::move(read.error()));
    }
    // The empty final call makes expat check that the document is complete: an element left open
    // shows up here.
    if (!handler.stopped_ && failure.empty() && XML_Parse(parser.get(), "", 0, XML_TRUE) == XML_STATUS_ERROR)
        failure = parse_error(parser.get());
    handler.parser_ = nullptr;
    if (handler.stopped_) {
        if (!handler.error_.empty()) return fail(handler.error_);
        return {};
    }
    if (!failure.empty()) return fail(std::move(failure));
    return {};
}

}  // namespace tolvix::import
