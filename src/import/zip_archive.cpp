/*
 * Wraps a libzip handle, opened read-only from a file or from bytes in memory, and inflates
 * entries piece by piece under a size limit. open and open_bytes go through checked, which refuses
 * archives with names that lead outside, while open_bytes_listing skips that test. read calls
 * stream, which finds the entry and calls stream_index, so one limit covers them all. resolve_part
 * needs no archive: it works on relationship targets as text.
 */
#include "import/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <vector>

namespace tolvix::import {
namespace {

std::string archive_error(zip_error_t* error) {
    // Copied before zip_error_fini, which releases the storage this message may lie in.
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

}  // namespace

// Only names are checked: nothing is ever written to disk, but such a name marks a crafted archive.
bool ZipArchive::leaves_archive(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    // Both kinds of slash separate, and only a whole component counts: "a/../b" and "a\..\b" are
    // refused, "a..b" is not.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// zip_discard closes the archive without writing anything back.
void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

ZipArchive::~ZipArchive() = default;

std::uint64_t ZipArchive::allowance(std::uint64_t compressed) {
    // Dividing first tells whether the product would pass kMaxEntry, so a huge compressed size
    // cannot overflow the multiplication. Small entries are raised to kFloor, and kMaxEntry caps
    // the result in any case.
    std::uint64_t ratio = compressed > kMaxEntry / kMaxRatio ? kMaxEntry : compressed * kMaxRatio;
    return std::min(kMaxEntry, std::max(kFloor, ratio));
}

Result<ZipArchive> ZipArchive::checked(zip* archive) {
    // out takes the handle before the names are checked, so the failing returns below close it
    // too.
    ZipArchive out(archive);
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) return fail(zip_strerror(archive));
        if (leaves_archive(name)) return fail("the archive holds an entry whose name leaves it: " + std::string(name));
    }
    return out;
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        return fail(archive_error(&error));
    }
    return checked(archive);
}

Result<zip*> ZipArchive::from_bytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller: libzip neither copies nor frees them, so they must
    // outlive the archive opened over them.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) return fail(archive_error(&error));
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // A successful open takes over the source; after a failed one it still belongs to this
        // function and has to be freed.
        zip_source_free(source);
        return fail(archive_error(&error));
    }
    zip_error_fini(&error);
    return archive;
}

Result<ZipArchive> ZipArchive::open_bytes(std::string_view bytes) {
    auto archive = from_bytes(bytes);
    if (!archive) return fail(std::move(archive.error()));
    return checked(*archive);
}

Result<ZipArchive> ZipArchive::open_bytes_listing(std::string_view bytes) {
    auto archive = from_bytes(bytes);
    if (!archive) return fail(std::move(archive.error()));
    return ZipArchive(*archive);
}

std::size_t ZipArchive::count() const {
    zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<std::string> ZipArchive::raw_name(std::size_t index) const {
    const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
    if (!name) return std::nullopt;
    return std::string(name);
}

std::optional<std::size_t> ZipArchive::locate_exact(std::string_view name) const {
    // Compares the raw name with case, unlike has, size and stream. The string copy supplies the
    // terminating zero that a view may lack.
    zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
}

bool ZipArchive::has(std::string_view name) const {
    return zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

std::optional<std::uint64_t> ZipArchive::size(std::string_view name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_.get(), std::string(name).c_str(), ZIP_FL_NOCASE, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    // The size the archive states, not a measured one; stream_index does its own counting.
    return st.size;
}

std::optional<std::uint64_t> ZipArchive::size_index(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return st.size;
}

Result<void> ZipArchive::stream(std::string_view name, const std::function<bool(std::string_view)>& sink) const {
    std::string entry(name);
    // Part names are compared without case (as the package format says).
    zip_int64_t index = zip_name_locate(archive_.get(), entry.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return fail("the archive has no entry " + entry);
    return stream_index(static_cast<std::size_t>(index), sink);
}

Result<void> ZipArchive::stream_index(std::size_t index, const std::function<bool(std::string_view)>& sink) const {
    const char* raw = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
    // The name serves only the messages, so an entry without a readable one is called by its
    // index, such as "#4".
    std::string entry = raw ? raw : "#" + std::to_string(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0)
        return fail(zip_strerror(archive_.get()));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail("the entry " + entry + " is encrypted");
    // An unknown compressed size counts as 0, which gives the smallest allowance.
    std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    const std::uint64_t limit = allowance(compressed);
    auto too_large = [&] { return fail("the entry " + entry + " is too large once uncompressed"); };
    // A stated size over the limit is refused before anything is inflated.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) return too_large();
    zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
    if (!file) return fail(zip_strerror(archive_.get()));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    // 262144 bytes, refilled by each read, so a sink must copy what it wants to keep beyond its
    // call.
    std::vector<char> buffer(std::size_t{1} << 18);
    std::uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) return fail(zip_file_strerror(file));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The header's size may lie: the count of inflated bytes is what holds.
        if (total > limit) return too_large();
        // A sink that returns false has seen enough, and that counts as success. The limit is
        // tested first, so bytes beyond it never reach the sink.
        if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    }
    return {};
}

Result<std::string> ZipArchive::read(std::string_view name) const {
    std::string out;
    auto done = stream(name, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    // Pieces gathered before a failure are dropped, so a caller never gets a partial entry.
    if (!done) return fail(std::move(done.error()));
    return out;
}

// Base "xl/workbook.xml" with target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml";
// target "/xl/styles.xml" ignores the base and gives "xl/styles.xml".
std::optional<std::string> resolve_part(std::string_view base, std::string_view target) {
    std::vector<std::string_view> parts;
    auto push = [&](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            std::string_view part = path.substr(start, end - start);
            if (part == "..") {
                // A ".." with nothing left to remove would climb above the root, which makes the
                // whole result nullopt.
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
        return true;
    };
    if (!target.starts_with('/')) {
        // Only the base's folder counts, so its last component is cut off. A base without a slash
        // lies at the root and adds nothing.
        std::size_t slash = base.rfind('/');
        if (slash != std::string_view::npos && !push(base.substr(0, slash))) return std::nullopt;
    }
    if (!push(target)) return std::nullopt;
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace tolvix::import
