/*
 * Keeps a short list of opened files as a JSON array of objects, each with a path and an opening
 * time. Adding or forgetting an entry reads the whole list, edits it in memory and writes it all
 * back, so no state stays between calls. Two spellings of one path count as the same entry when
 * their components match. The listing for display adds a name, a folder and whether the file is
 * there now.
 */
#include "store/files/recents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include "records/texts.h"
#include "store/files/side_file.h"
#include "store/token.h"

namespace tolvix::files {
namespace {

namespace fs = std::filesystem;
using records::Json;

// Ten entries with the longest paths fit many times over; a larger file is not a list of ours.
constexpr std::size_t kRecentsLimit = 1 << 20;

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
// would throw on them.
std::string json_string(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// "/a//b/./c/" gives "/", "a", "b", "c". ".." stays as it is, since resolving it could be wrong
// across a symbolic link.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/') parts.push_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // A leading "." of a relative path is kept; elsewhere "." says nothing.
        bool leading = parts.empty();
        if (!part.empty() && (part != "." || leading)) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool same_recent_path(const std::string& a, const std::string& b) { return components(a) == components(b); }

std::vector<Recent> read_recents(const fs::path& file) {
    auto text = read_side_file(file, kRecentsLimit);
    if (!text) return {};
    bool repeated = false;
    std::set<std::string> seen;
    // The parser would silently keep one value of a repeated key, so keys are watched as they are
    // read. Depth 1 is an entry opening in the array, depth 2 its own keys; deeper keys are not
    // checked.
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::object_start) seen.clear();
        if (depth == 2 && event == Json::parse_event_t::key && parsed.is_string() &&
            !seen.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    Json json = Json::parse(*text, watch, false);
    if (json.is_discarded() || repeated || !json.is_array()) return {};
    std::vector<Recent> entries;
    for (const auto& item : json) {
        if (!item.is_object()) return {};
        auto path = item.find("path");
        auto opened = item.find("openedAt");
        if (path == item.end() || opened == item.end() || !path->is_string() || !opened->is_string()) return {};
        entries.push_back({path->get<std::string>(), opened->get<std::string>()});
    }
    return entries;
}

void write_recents(const fs::path& file, const std::vector<Recent>& entries) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The comma goes before each entry but the first, so none trails the last.
        text += i ? ",\n  {\n" : "\n  {\n";
        text += "    \"path\": " + json_string(entries[i].path) + ",\n";
        text += "    \"openedAt\": " + json_string(entries[i].openedAt) + "\n  }";
    }
    text += entries.empty() ? "]" : "\n]";
    // Beside the list, hence on the same file system, where a rename can replace it in one step.
    fs::path temp = file;
    temp += "." + store::new_token() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // Closed first, so that an earlier failure cannot skip the close.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) fs::remove(temp, ec);
}

void add_recent(const fs::path& file, const std::string& path, const std::string& opened_at) {
    auto entries = read_recents(file);
    // Removed before the insertion, so a file opened again moves to the front instead of appearing
    // twice.
    std::erase_if(entries, [&](const Recent& r) { return same_recent_path(r.path, path); });
    entries.insert(entries.begin(), Recent{path, opened_at});
    if (entries.size() > kMaxRecents) entries.resize(kMaxRecents);
    write_recents(file, entries);
}

void forget_recent(const fs::path& file, const std::string& path) {
    auto entries = read_recents(file);
    std::erase_if(entries, [&](const Recent& r) { return same_recent_path(r.path, path); });
    write_recents(file, entries);
}

std::vector<RecentFile> recent_paths(const fs::path& file) {
    std::vector<RecentFile> out;
    for (auto& entry : read_recents(file)) {
        fs::path p(entry.path);
        RecentFile r;
        std::string name = p.filename().string();
        r.fileName = name == ".." || name == "." ? std::string() : name;
        r.folder = p.has_filename() ? p.parent_path().string() : std::string();
        std::error_code ec;
        // With an error code, a failed status does not throw.
        r.exists = fs::exists(fs::status(p, ec));
        r.path = std::move(entry.path);
        r.openedAt = std::move(entry.openedAt);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tolvix::files
