// The parse of a Jet database through libmdb, and the child process it runs in.
//
// Invariants of the child: it holds no descriptor but /dev/null on 0 to 2 and the pipe's write end; it runs under
// RLIMIT_AS, RLIMIT_CPU and RLIMIT_FSIZE = 0 (it has nothing to write to disk); it leaves with _exit, so nothing
// of the parent's state (atexit handlers, stdio buffers, SQLite connections) runs twice. The parent decodes the
// pipe as it comes, to its end or to the output cap, within the wall-clock allowance, then waits for the child;
// what it hands on before the end stands only once the outcome, given last, says that the whole read succeeded.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <mdbtools.h>

#include "i18n/i18n.h"
#include "legacy/jet.h"

namespace tolvix::legacy {
namespace {

// The child's own texts stay French there (the translation table is the parent's); read_jet translates them.
constexpr const char* kNotJet = "ce n'est pas une base Access (Jet) lisible";
constexpr const char* kNoCatalog = "catalogue des tables illisible";
constexpr const char* kNoDefinition = "définition de table illisible";
constexpr const char* kNoColumns = "colonnes illisibles";

std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

template <class T>
T raw_as(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

std::string col_text(MdbHandle* mdb, int start, int type, int len) {
    char* text = mdb_col_to_string(mdb, mdb->pg_buf, start, type, len);
    if (!text) return {};
    std::string out(text);
    g_free(text);
    return out;
}

// After mdb_fetch_row, each column points into the page buffer at its value; a Yes/No lives in the null mask,
// libmdb leaving 0 as its length when the bit is set.
Cell read_cell(MdbHandle* mdb, MdbColumn* col) {
    const int start = col->cur_value_start;
    const int len = col->cur_value_len;
    if (col->col_type == MDB_BOOL) return len == 0;
    if (len <= 0 || start <= 0 || start + len > static_cast<int>(sizeof mdb->pg_buf)) return std::monostate{};
    const unsigned char* p = mdb->pg_buf + start;
    switch (col->col_type) {
    case MDB_BYTE: return static_cast<std::uint8_t>(p[0]);
    case MDB_INT: return len >= 2 ? Cell(static_cast<std::int16_t>(le(p, 2))) : Cell();
    case MDB_LONGINT:
    case MDB_COMPLEX: return len >= 4 ? Cell(static_cast<std::int32_t>(le(p, 4))) : Cell();
    case MDB_FLOAT: return len >= 4 ? Cell(raw_as<float>(p)) : Cell();
    case MDB_DOUBLE: return len >= 8 ? Cell(raw_as<double>(p)) : Cell();
    case MDB_DATETIME: return len >= 8 ? Cell(DateCell{raw_as<double>(p)}) : Cell();
    case MDB_BINARY:
    case MDB_OLE: return BinaryCell{};
    case MDB_TEXT:
    case MDB_MEMO: return col_text(mdb, start, col->col_type, len);
    default: return OtherCell{col_text(mdb, start, col->col_type, len)};
    }
}

// The table's rows to the sink; a failure comes before its first call.
Result<void> read_table(MdbCatalogEntry* entry, JetSink& sink) {
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) return fail(kNoDefinition);
    struct Free {
        MdbTableDef* t;
        ~Free() { mdb_free_tabledef(t); }
    } guard{table};
    if (!mdb_read_columns(table)) return fail(kNoColumns);
    MdbHandle* mdb = entry->mdb;
    std::vector<MdbColumn*> columns;
    for (unsigned i = 0; i < table->columns->len; ++i)
        columns.push_back(static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i)));
    // The place a descriptor gives its column among the row's, not the count that includes deleted columns.
    std::vector<std::size_t> order(columns.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return columns[a]->row_col_num < columns[b]->row_col_num; });
    std::vector<std::string> names;
    for (auto i : order) names.emplace_back(columns[i]->name);
    sink.begin_table(entry->object_name, names, table->num_rows);
    mdb_rewind_table(table);
    std::vector<Cell> row(order.size());
    std::uint64_t fetched = 0;
    while (mdb_fetch_row(table)) {
        for (std::size_t k = 0; k < order.size(); ++k) row[k] = read_cell(mdb, columns[order[k]]);
        sink.row(row);
        ++fetched;
    }
    // libmdb passes over a row it cannot crack as over a deleted one; the definition's count tells them apart.
    sink.end_table(table->num_rows > fetched ? table->num_rows - fetched : 0);
    return {};
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

[[noreturn]] void run_child(int out, const std::filesystem::path& path, const std::vector<std::string>& wanted,
                            const JetLimits& limits) {
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    if (out != 3) {
        ::dup2(out, 3);
        out = 3;
    }
    ::close_range(4, ~0U, 0);
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    rlimit fsize{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitisers reserve terabytes of address space up front; their builds go without this one limit.
    rlimit memory{limits.memory, limits.memory};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    JetFormWriter form([out](std::string_view bytes) { write_all(out, bytes); });
    read_jet_into(path, wanted, form);
    write_all(out, form.take());
    ::_exit(0);
}

JetRead failed_open(std::string error) {
    JetRead read;
    read.failure = JetFailure::open;
    read.error = std::move(error);
    return read;
}

// libmdb opens its character conversions on every open; done once here, the child finds them loaded and needs
// no module loading after the fork.
void warm_conversions() {
    static const bool warmed = [] {
        for (const char* from : {"UCS-2LE", "CP1252"}) {
            iconv_t cd = iconv_open("UTF-8", from);
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
            cd = iconv_open(from, "UTF-8");
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
        return true;
    }();
    (void)warmed;
}

}  // namespace

void read_jet_into(const std::filesystem::path& path, const std::vector<std::string>& wanted, JetSink& sink) {
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb) {
        sink.tables({});
        return sink.finish(JetFailure::open, kNotJet, {});
    }
    struct Close {
        MdbHandle* m;
        ~Close() { mdb_close(m); }
    } guard{mdb};
    if (!mdb_read_catalog(mdb, MDB_TABLE)) {
        sink.tables({});
        return sink.finish(JetFailure::list, kNoCatalog, {});
    }
    std::vector<MdbCatalogEntry*> entries;
    std::vector<std::string> names;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (!mdb_is_user_table(entry)) continue;
        entries.push_back(entry);
        names.emplace_back(entry->object_name);
    }
    sink.tables(names);
    for (const auto& name : wanted) {
        auto found = find_table_name(names, name);
        if (!found) {
            sink.absent();
            continue;
        }
        if (auto table = read_table(entries[*found], sink); !table)
            return sink.finish(JetFailure::table, table.error(), names[*found]);
    }
    sink.finish(JetFailure::none, {}, {});
}

JetRead read_jet_here(const std::filesystem::path& path, const std::vector<std::string>& wanted) {
    JetCollector collected;
    read_jet_into(path, wanted, collected);
    return std::move(collected.read);
}

JetRead read_jet(const std::filesystem::path& path, const std::vector<std::string>& wanted, const JetLimits& limits) {
    JetCollector collected;
    stream_jet(path, wanted, collected, limits);
    // A failure of the child leaves none of what it sent before.
    if (collected.read.failure == JetFailure::open) return failed_open(std::move(collected.read.error));
    return std::move(collected.read);
}

void stream_jet(const std::filesystem::path& path, const std::vector<std::string>& wanted, JetSink& sink,
                const JetLimits& limits) {
    auto failed = [&](std::string error) { sink.finish(JetFailure::open, error, {}); };
    warm_conversions();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failed(std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
        int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return failed(std::strerror(error));
    }
    if (pid == 0) {
        ::close(fds[0]);
        run_child(fds[1], path, wanted, limits);
    }
    ::close(fds[1]);
    // Room for the child to read ahead while the sink works on what came before.
    (void)::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall_seconds);
    bool timed_out = false, too_long = false, ended = false;
    std::uint64_t received = 0;
    std::vector<char> buffer(1 << 16);
    const std::function<bool(std::string&)> more = [&](std::string& into) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                return false;
            }
            pollfd pfd{fds[0], POLLIN, 0};
            int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                return false;
            }
            received += static_cast<std::uint64_t>(n);
            if (received > limits.output) {
                too_long = true;
                return false;
            }
            into.append(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
    };
    auto end = decode_jet_into(more, sink);
    ::close(fds[0]);
    // A form found malformed before its end leaves a child that may still be writing: its way out then tells
    // nothing, the form does.
    const bool malformed = !end && !ended && !timed_out && !too_long;
    if (timed_out || too_long || malformed) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return failed(i18n::tr_string("la lecture de la base a dépassé le temps permis"));
    if (too_long) return failed(i18n::tr_string("la base donne plus de données que permis"));
    const std::string broke = i18n::tr_string("le fichier a fait échouer la lecture de la base");
    if (malformed) return failed(broke);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig == SIGXCPU || sig == SIGKILL)
            return failed(i18n::tr_string("la lecture de la base a dépassé le temps ou la mémoire permis"));
        return failed(broke);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !end) return failed(broke);
    for (const char* own : {kNotJet, kNoCatalog, kNoDefinition, kNoColumns})
        if (end->error == own) end->error = i18n::tr_string(own);
    sink.finish(end->failure, end->error, end->failed_table);
}

}  // namespace tolvix::legacy
