/*
 * Answers the page's calls by name. A call must come from the host's own page and be granted to
 * its window label before it reaches the built-in commands, and these are tried before the
 * dispatcher, so they win when a name is known to both. The event listeners and the last save
 * folder each have their own mutex. A file dialog answers through a copy of the reply, after
 * handle has returned.
 */
#include "shell/router.h"

#include <filesystem>

namespace tolvix::shell {

Router::Router(const AppContext& context, Host& host) : context_(context), host_(host) {}

void Router::handle(Call call, const CallSource& source) {
    // A foreign page and a missing grant get the same text, so the page cannot tell which test
    // failed.
    if (!source.ownPage || !context_.grant.allows(call.name, source.windowLabel)) {
        call.reply.reject("Command " + call.name + " not allowed by ACL");
        return;
    }
    // True means the call was taken, not that it succeeded: a built-in command that rejected its
    // arguments must not go on to the dispatcher.
    if (handle_host_command(call)) return;
    if (dispatcher_ && dispatcher_(call)) return;
    call.reply.reject("Command " + call.name + " not found");
}

// Scans by name because the map is keyed by id and one event may have several listeners: with ids
// 1 and 2 on the same event, removing 1 still leaves this true.
bool Router::listening(const std::string& event) const {
    std::lock_guard lock(listenersMutex_);
    for (const auto& [_, name] : listeners_)
        if (name == event) return true;
    return false;
}

// The id counter is kept, so a new page never gets an id the old one held: after ids 1 and 2, the
// next is 3.
void Router::forget_listeners() {
    std::lock_guard lock(listenersMutex_);
    listeners_.clear();
}

namespace {

// Missing or null filters give an empty list, while one malformed entry fails the whole call.
Result<std::vector<FileFilter>> read_filters(const Call& call) {
    std::vector<FileFilter> out;
    auto it = call.args.find("filters");
    if (it == call.args.end() || it->is_null()) return out;
    const char* bad = "invalid args `filters` for command `";
    if (!it->is_array()) return fail(bad + call.name + "`: expected an array");
    for (const auto& f : *it) {
        // The null default makes a missing key fail the same type test as a wrong one. The object
        // test comes first because value() throws on anything else.
        if (!f.is_object() || !f.value("name", nlohmann::json()).is_string() ||
            !f.value("extensions", nlohmann::json()).is_array())
            return fail(bad + call.name + "`: expected {name, extensions}");
        FileFilter filter{f["name"].get<std::string>(), {}};
        for (const auto& e : f["extensions"]) {
            if (!e.is_string()) return fail(bad + call.name + "`: extensions must be strings");
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return out;
}

}  // namespace

void Router::pick(Call& call, bool save) {
    DialogRequest request;
    request.save = save;
    auto title = arg_optional_text(call, "title");
    auto defaultPath = arg_optional_text(call, "defaultPath");
    auto directory = arg_bool(call, "directory", false);
    auto multiple = arg_bool(call, "multiple", false);
    auto filters = read_filters(call);
    // Every argument is read before any is judged; the first error in this order is the one the
    // page gets.
    for (const std::string* error : {title ? nullptr : &title.error(), defaultPath ? nullptr : &defaultPath.error(),
                                     directory ? nullptr : &directory.error(), multiple ? nullptr : &multiple.error(),
                                     filters ? nullptr : &filters.error()})
        if (error) return call.reply.reject(*error);
    // The page picks one file or one folder at a time.
    if (*multiple) return call.reply.reject("invalid args `multiple` for command `" + call.name + "`: not supported");
    request.title = *title;
    request.defaultPath = *defaultPath;
    request.directory = !save && *directory;
    request.filters = std::move(*filters);
    if (save) {
        std::lock_guard lock(saveFolderMutex_);
        std::filesystem::path named(request.defaultPath.value_or(""));
        // With "/home/u/maps" remembered, "a.txt" becomes "/home/u/maps/a.txt". With no name at
        // all the result is the folder itself, which the dialog then opens.
        if (!named.has_parent_path() && !lastSaveFolder_.empty())
            request.defaultPath = (std::filesystem::path(lastSaveFolder_) / named).string();
    }
    // The callback keeps this router's address, so the router has to live until the dialog is
    // answered.
    host_.pick_path(std::move(request), [this, save, reply = call.reply](std::optional<std::string> path) {
        // A cancelled dialog leaves the remembered folder as it was and resolves with null, which
        // is not an error.
        if (save && path) {
            std::lock_guard lock(saveFolderMutex_);
            lastSaveFolder_ = std::filesystem::path(*path).parent_path().string();
        }
        reply.resolve(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
    });
}

bool Router::handle_host_command(Call& call) {
    const std::string& n = call.name;
    if (n == "event:listen") {
        auto event = arg_text(call, "event");
        if (!event) return call.reply.reject(event.error()), true;
        std::lock_guard lock(listenersMutex_);
        int64_t id = nextListener_++;
        listeners_[id] = *event;
        call.reply.resolve(id);
    } else if (n == "event:unlisten") {
        auto id = arg_integer(call, "id");
        if (!id) return call.reply.reject(id.error()), true;
        std::lock_guard lock(listenersMutex_);
        // An unknown id erases nothing and is still answered with success.
        listeners_.erase(*id);
        call.reply.resolve(nullptr);
    } else if (n == "window:set_title") {
        auto title = arg_text(call, "title");
        if (!title) return call.reply.reject(title.error()), true;
        host_.set_title(*title);
        call.reply.resolve(nullptr);
    } else if (n == "window:destroy") {
        // Answered first, because the view that receives the reply goes away with the window.
        call.reply.resolve(nullptr);
        host_.destroy_window();
    } else if (n == "dialog:open" || n == "dialog:save") {
        pick(call, n == "dialog:save");
    } else if (n == "opener:open_url") {
        auto url = arg_text(call, "url");
        if (!url) return call.reply.reject(url.error()), true;
        if (!url_allowed(*url)) return call.reply.reject("Not allowed to open url " + *url), true;
        auto opened = host_.open_url(*url);
        opened ? call.reply.resolve(nullptr) : call.reply.reject(opened.error());
    } else if (n == "opener:reveal") {
        auto path = arg_text(call, "path");
        if (!path) return call.reply.reject(path.error()), true;
        auto shown = host_.reveal(*path);
        shown ? call.reply.resolve(nullptr) : call.reply.reject(shown.error());
    } else {
        return false;
    }
    return true;
}

}  // namespace tolvix::shell
