#include "export/zip_writer.h"

#include <zlib.h>

#include <limits>

#include "i18n/i18n.h"

namespace tolvix::export_ {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint16_t kVersion = 20;   // 2.0: deflate
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the first day the format can say
constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string local_header(const std::string& name, std::uint32_t crc, std::uint64_t compressed, std::uint64_t size) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, kVersion);
    put16(h, 0);  // flags: sizes are in this header, never in a trailing descriptor
    put16(h, kDeflate);
    put16(h, 0);  // time 00:00:00
    put16(h, kDosDate);
    put32(h, crc);
    put32(h, compressed);
    put32(h, size);
    put16(h, static_cast<std::uint16_t>(name.size()));
    put16(h, 0);
    h += name;
    return h;
}

Error too_big() { return fail(i18n::say("le classeur dépasse la taille d'un fichier xlsx (4 Go)")); }

}  // namespace

struct ZipWriter::Deflater {
    z_stream z{};
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    bool ready = false;

    Result<void> start() {
        z = z_stream{};
        // Raw deflate (negative window bits): the archive carries its own CRC and sizes.
        if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail(z.msg ? z.msg : "deflateInit2");
        ready = true;
        crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        size = compressed = 0;
        return {};
    }
    void stop() {
        if (ready) deflateEnd(&z);
        ready = false;
    }
    ~Deflater() { stop(); }
};

ZipWriter::ZipWriter(std::unique_ptr<OutFile> file) : file_(std::move(file)), deflater_(std::make_unique<Deflater>()) {
    pending_.reserve(kChunk);
}
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

Result<void> ZipWriter::deflate_pending(bool last) {
    Deflater& d = *deflater_;
    d.crc = static_cast<std::uint32_t>(
        crc32(d.crc, reinterpret_cast<const Bytef*>(pending_.data()), static_cast<uInt>(pending_.size())));
    d.size += pending_.size();
    d.z.next_in = reinterpret_cast<Bytef*>(pending_.data());
    d.z.avail_in = static_cast<uInt>(pending_.size());
    out_.resize(kChunk);
    int status = Z_OK;
    do {
        d.z.next_out = reinterpret_cast<Bytef*>(out_.data());
        d.z.avail_out = static_cast<uInt>(out_.size());
        status = deflate(&d.z, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) return fail(d.z.msg ? d.z.msg : "deflate");
        const std::size_t produced = out_.size() - d.z.avail_out;
        d.compressed += produced;
        if (auto done = file_->write(std::string_view(out_.data(), produced)); !done) return done;
    } while (d.z.avail_out == 0 || (last && status != Z_STREAM_END));
    pending_.clear();
    if (d.size > kLimit || d.compressed > kLimit) return too_big();
    return {};
}

Result<void> ZipWriter::add(std::string_view name, std::string_view content) {
    // The small parts are deflated whole, so their header is written complete.
    Deflater d;
    if (auto started = d.start(); !started) return started;
    std::string packed(deflateBound(&d.z, static_cast<uLong>(content.size())), '\0');
    d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    d.z.avail_in = static_cast<uInt>(content.size());
    d.z.next_out = reinterpret_cast<Bytef*>(packed.data());
    d.z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return fail(d.z.msg ? d.z.msg : "deflate");
    packed.resize(packed.size() - d.z.avail_out);
    Entry e{std::string(name),
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()))),
            packed.size(), content.size(), file_->offset()};
    if (auto done = file_->write(local_header(e.name, e.crc, e.compressed, e.size)); !done) return done;
    if (auto done = file_->write(packed); !done) return done;
    entries_.push_back(std::move(e));
    return {};
}

Result<void> ZipWriter::begin(std::string_view name) {
    if (auto started = deflater_->start(); !started) return started;
    Entry e;
    e.name = std::string(name);
    e.offset = file_->offset();
    if (e.offset > kLimit) return too_big();
    if (auto done = file_->write(local_header(e.name, 0, 0, 0)); !done) return done;
    entries_.push_back(std::move(e));
    return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() < kChunk) return {};
    return deflate_pending(false);
}

Result<void> ZipWriter::end() {
    if (auto done = deflate_pending(true); !done) return done;
    Entry& e = entries_.back();
    e.crc = deflater_->crc;
    e.size = deflater_->size;
    e.compressed = deflater_->compressed;
    deflater_->stop();
    // The header is behind the data written since: it must be on the file before it is completed there.
    if (auto done = file_->flush(); !done) return done;
    std::string sizes;
    put32(sizes, e.crc);
    put32(sizes, e.compressed);
    put32(sizes, e.size);
    return file_->patch(e.offset + 14, sizes);
}

Result<void> ZipWriter::finish() {
    const std::uint64_t start = file_->offset();
    std::string dir;
    for (const Entry& e : entries_) {
        put32(dir, 0x02014b50);
        put16(dir, kVersion);  // made by: MS-DOS attributes, version 2.0
        put16(dir, kVersion);
        put16(dir, 0);
        put16(dir, kDeflate);
        put16(dir, 0);
        put16(dir, kDosDate);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.size);
        put16(dir, static_cast<std::uint16_t>(e.name.size()));
        put16(dir, 0);  // extra
        put16(dir, 0);  // comment
        put16(dir, 0);  // disk
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, e.offset);
        dir += e.name;
    }
    const std::uint64_t directory = dir.size();
    if (start + directory > kLimit) return too_big();
    put32(dir, 0x06054b50);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, static_cast<std::uint16_t>(entries_.size()));
    put16(dir, static_cast<std::uint16_t>(entries_.size()));
    put32(dir, directory);
    put32(dir, start);
    put16(dir, 0);
    if (auto done = file_->write(dir); !done) return done;
    return file_->sync_and_close();
}

}  // namespace tolvix::export_
