/*
 * Reads poste.id and gives back its trimmed text, or puts the caller's fresh identifier there when
 * the file is absent or unusable. The new text is written, synced and closed in a temporary file
 * of the same folder before the rename, so the final name appears only with its content complete.
 * When a step fails the caller still gets fresh, just not kept on disk.
 */
#include "platform/workstation_id.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/strings.h"
#include "base/utf8.h"

namespace tolvix::platform {

namespace fs = std::filesystem;

namespace {

// Missing means another first call may be creating the file, so it must not be overwritten;
// Unusable allows replacing it.
enum class Found { Missing, Unusable };

// The trimmed identifier, or why there is none.
std::expected<std::string, Found> read_id(const fs::path& file) {
    std::error_code ec;
    // The link itself is examined, not its target: a dangling symlink counts as Unusable, as does
    // a status error other than not found.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::unexpected(Found::Missing);
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(Found::Unusable);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(Found::Unusable);
    std::string content = text.str();
    if (!base::valid_utf8(content)) return std::unexpected(Found::Unusable);
    std::string id(base::trim_ascii(content));
    if (id.empty()) return std::unexpected(Found::Unusable);
    return id;
}

// Writes the whole identifier to a fresh file beside the target so that no reader ever sees half of it.
std::optional<fs::path> write_temporary(const fs::path& folder, const std::string& id) {
    fs::path tmp = folder / (".poste.id." + id + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    bool ok = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    return tmp;
}

}  // namespace

std::string workstation_id(const fs::path& folder, const std::string& fresh) {
    const fs::path file = folder / "poste.id";
    auto existing = read_id(file);
    if (existing) return *existing;

    const std::string& id = fresh;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    auto tmp = write_temporary(folder, id);
    if (!tmp) return id;

    if (existing.error() == Found::Missing) {
        if (::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return id;
        if (errno == EEXIST) {
            // Another first call won the race: its identifier is the one every caller must see.
            if (auto theirs = read_id(file)) {
                ::unlink(tmp->c_str());
                return *theirs;
            }
        }
    }
    // Reached for an unusable file, or when the no-replace rename failed without a readable
    // winner; this rename replaces whatever is there.
    if (::rename(tmp->c_str(), file.c_str()) != 0) ::unlink(tmp->c_str());
    return id;
}

}  // namespace tolvix::platform
