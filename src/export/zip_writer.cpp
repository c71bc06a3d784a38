/*
 * Packs bytes into a ZIP file by two routes that both fill entries_. A small part goes through
 * add, which deflates it in memory and writes header and data at once. A streamed one goes through
 * begin, write and end: pending_ gathers the bytes into chunks, and Stream queues them for its
 * thread under one mutex and one condition variable. A failure on that thread comes back as the
 * result of a later call. finish must be last, since it writes the directory from what entries_
 * then holds.
 */
#include "export/zip_writer.h"

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "i18n/i18n.h"

namespace tolvix::export_ {

namespace {

// write passes on the whole of pending_ once it reaches this size, so a chunk can be longer than
// this, and the last one shorter.
constexpr std::size_t kChunk = 256 * 1024;  // the bytes handed to the deflating thread at a time
// Bounds the memory: with four chunks waiting, one being deflated and one being filled, at most
// six buffers exist, about 1.5 MiB while the single writes are small.
constexpr std::size_t kQueued = 4;          // the chunks that may wait for it
constexpr std::size_t kOut = 64 * 1024;
constexpr std::uint16_t kVersion = 20;   // 2.0: deflate
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the first day the format can say
constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
// Lowest byte first, as ZIP wants it: 0x04034b50 goes out as 50 4B 03 04. Bits past the 32nd are
// dropped without notice.
void put32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Thirty bytes, then the name. end patches by position, so a field added or moved before the CRC
// would shift the place it writes to.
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

// Built at each call, so the message follows the language set at the moment of failure.
std::string too_big() { return i18n::say("le classeur dépasse la taille d'un fichier xlsx (4 Go)"); }

// Continues a running CRC: feeding chunks one after the other gives the value of a single pass
// over them joined.
std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
    return static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Owns zlib's state between start and stop. Do not copy or move it while ready: the state points
// back to its z_stream, and two owners would each free it.
struct Deflater {
    z_stream z{};
    bool ready = false;

    Result<void> start() {
        z = z_stream{};
        // Raw deflate (negative window bits): the archive carries its own CRC and sizes.
        if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail(z.msg ? z.msg : "deflateInit2");
        ready = true;
        return {};
    }
    // Clearing ready lets this run twice, as it does when Stream::finish is followed by the
    // destructors.
    void stop() {
        if (ready) deflateEnd(&z);
        ready = false;
    }
    ~Deflater() { stop(); }

    // Deflates all of `input`, ending the stream when `last`, and writes what comes out; the bytes written.
    Result<std::uint64_t> pour(std::string_view input, bool last, std::string& out, OutFile& file) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        out.resize(kOut);
        std::uint64_t written = 0;
        int status = Z_OK;
        // A full output buffer may mean that zlib holds more, so the loop goes round again. If the
        // output ended exactly at the buffer's end, that round yields nothing and Z_BUF_ERROR,
        // which is no failure; hence only Z_STREAM_ERROR is tested.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return fail(z.msg ? z.msg : "deflate");
            const std::size_t produced = out.size() - z.avail_out;
            written += produced;
            if (auto done = file.write(std::string_view(out.data(), produced)); !done) return fail(done.error());
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
        return written;
    }
};

}  // namespace

// The streamed entry's deflating thread and the queue of chunks it takes, in order. The thread keeps its
// first failure and stops; the writer reads that failure at its next hand-over or at the end.
class ZipWriter::Stream {
public:
    explicit Stream(OutFile& file) : file_(file) {}
    ~Stream() { stop(); }

    Result<void> start() {
        // The deflater comes first: if it fails there is no thread yet, and stop has nothing to
        // join.
        if (auto started = deflater_.start(); !started) return started;
        thread_ = std::thread([this] { run(); });
        return {};
    }
    // Hands `chunk` over; it comes back empty, with a spare buffer's room when there is one.
    Result<void> push(std::string& chunk) {
        // Only the writer's side touches crc_ and size_, so they need no lock; they cover the
        // bytes before deflating.
        crc_ = crc_of(crc_, chunk);
        size_ += chunk.size();
        if (size_ > kLimit) return fail(too_big());
        std::unique_lock lock(mutex_);
        // error_ is part of the condition because a failed thread takes no more chunks: with a
        // full queue the writer would wait for ever.
        changed_.wait(lock, [&] { return queue_.size() < kQueued || error_; });
        if (error_) return fail(*error_);
        queue_.push_back(std::move(chunk));
        // A moved-from string has no promised content, and the caller appends to this one next.
        chunk = std::string();
        if (!spare_.empty()) {
            chunk = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
        return {};
    }
    // Ends the deflate stream after every chunk handed over and waits for the thread.
    Result<void> finish() {
        {
            // Setting the flag under the mutex keeps the thread from missing it between testing
            // its condition and falling asleep.
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        // Once joined, the thread's error_ and compressed_ can be read without the lock.
        thread_.join();
        deflater_.stop();
        if (error_) return fail(*error_);
        return {};
    }
    std::uint32_t crc() const { return crc_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t compressed() const { return compressed_; }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || closing_ || cancelled_; });
            if (cancelled_) return;
            // Waiting chunks go first even when closing_ is set. An empty queue here means that
            // none will follow, so an empty chunk is poured with Z_FINISH; an entry without bytes
            // comes straight here and still gets a complete stream.
            const bool last = queue_.empty();
            std::string chunk;
            if (!last) {
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            // Compression and file writing run unlocked so that push can refill the queue
            // meanwhile.
            lock.unlock();
            changed_.notify_all();
            auto poured = deflater_.pour(chunk, last, out_, file_);
            lock.lock();
            if (poured) compressed_ += *poured;
            if (!poured || compressed_ > kLimit) {
                error_ = poured ? too_big() : poured.error();
                changed_.notify_all();
                return;
            }
            if (last) return;
            // clear keeps the capacity, which push then gives back to the writer without a new
            // allocation.
            chunk.clear();
            spare_.push_back(std::move(chunk));
        }
    }
    // Abandons the entry, leaving waiting chunks undeflated. A chunk already being poured is
    // completed first, because cancelled_ is looked at only between chunks.
    void stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                cancelled_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        deflater_.stop();
    }

    OutFile& file_;
    Deflater deflater_;
    std::string out_;
    std::uint32_t crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t size_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool closing_ = false;
    bool cancelled_ = false;
    std::optional<std::string> error_;
    std::uint64_t compressed_ = 0;  // written by the thread, read once it has ended
    std::thread thread_;
};

ZipWriter::ZipWriter(std::unique_ptr<OutFile> file) : file_(std::move(file)) { pending_.reserve(kChunk); }
// Members are destroyed in reverse order, so stream_ joins its thread before the file_ it writes
// to goes away.
ZipWriter::~ZipWriter() = default;
// An open Stream keeps a valid file reference: the pointer changes hands, the OutFile stays at its
// address.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

Result<void> ZipWriter::add(std::string_view name, std::string_view content) {
    // The small parts are deflated whole, so their header is written complete.
    Deflater d;
    if (auto started = d.start(); !started) return started;
    // deflateBound gives the worst case, so a single Z_FINISH call has room enough and must reach
    // Z_STREAM_END.
    std::string packed(deflateBound(&d.z, static_cast<uLong>(content.size())), '\0');
    d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    d.z.avail_in = static_cast<uInt>(content.size());
    d.z.next_out = reinterpret_cast<Bytef*>(packed.data());
    d.z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return fail(d.z.msg ? d.z.msg : "deflate");
    packed.resize(packed.size() - d.z.avail_out);
    // The offset is read before the header is written, because the directory has to point at the
    // header.
    Entry e{std::string(name),
            crc_of(static_cast<std::uint32_t>(crc32(0, nullptr, 0)), content),
            packed.size(), content.size(), file_->offset()};
    if (auto done = file_->write(local_header(e.name, e.crc, e.compressed, e.size)); !done) return done;
    if (auto done = file_->write(packed); !done) return done;
    entries_.push_back(std::move(e));
    return {};
}

// Call end before any add or further begin: the thread is using the file, and end completes
// whichever entry is last in entries_.
Result<void> ZipWriter::begin(std::string_view name) {
    Entry e;
    e.name = std::string(name);
    e.offset = file_->offset();
    if (e.offset > kLimit) return fail(too_big());
    if (auto done = file_->write(local_header(e.name, 0, 0, 0)); !done) return done;
    entries_.push_back(std::move(e));
    stream_ = std::make_unique<Stream>(*file_);
    return stream_->start();
}

Result<void> ZipWriter::write(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() < kChunk) return {};
    auto done = stream_->push(pending_);
    // Allocates only when push had no spare buffer to give back.
    pending_.reserve(kChunk);
    return done;
}

Result<void> ZipWriter::end() {
    if (!pending_.empty())
        if (auto done = stream_->push(pending_); !done) return done;
    if (auto done = stream_->finish(); !done) return done;
    Entry& e = entries_.back();
    e.crc = stream_->crc();
    e.size = stream_->size();
    e.compressed = stream_->compressed();
    stream_.reset();
    // The header is behind the data written since: it must be on the file before it is completed there.
    if (auto done = file_->flush(); !done) return done;
    std::string sizes;
    put32(sizes, e.crc);
    put32(sizes, e.compressed);
    put32(sizes, e.size);
    // Signature 4, version 2, flags 2, method 2, time 2 and date 2 make 14. The twelve bytes keep
    // the header's order: CRC, compressed size, size.
    return file_->patch(e.offset + 14, sizes);
}

Result<void> ZipWriter::finish() {
    const std::uint64_t start = file_->offset();
    std::string dir;
    for (const Entry& e : entries_) {
        // A record is 46 bytes plus the name, 51 for a name of five, and repeats the values of the
        // entry's local header.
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
    // Measured before the end record is appended, as that record states the directory's size
    // without itself.
    const std::uint64_t directory = dir.size();
    // Entries all begin before start, so this check covers their offsets too.
    if (start + directory > kLimit) return fail(too_big());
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
