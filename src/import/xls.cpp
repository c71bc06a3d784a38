/*
 * Turns the workbook stream of a binary Excel file into a SourceTable. The stream is a flat run of
 * typed records: RecordStream cuts it and joins a record with its continuations, and Segments
 * reads fields across those pieces, going into a failed state instead of running past the end.
 * read_globals must come first, since read_cells needs the sheet offsets, shared strings, date
 * system and date styles it gathers into Globals. read_cells then walks the chosen sheet and puts
 * the cells that hold a value into a SheetGrid as text. read_xls adds the file or sheet name to
 * errors.
 */
#include "import/xls.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "import/biff/biff_text.h"
#include "import/cfb/cfb.h"
#include "import/decode.h"
#include "import/file_bytes.h"
#include "import/sheet_cells.h"

namespace tolvix::import {
namespace {

// BIFF8 record types, which BIFF5 shares but for LABELSST and SST.
enum : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kCodePage = 0x0042,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

constexpr std::uint16_t kBiff8 = 0x0600;
// Excel 5.0 and 95: strings on one byte per character in the workbook's code page, no shared string table.
constexpr std::uint16_t kBiff5 = 0x0500;

// One record with the bodies of the CONTINUE records that follow it.
struct Record {
    std::uint16_t type = 0;
    // Views into the stream. There is at least one after a successful next(), which body() relies
    // on.
    std::vector<std::string_view> parts;
    std::string_view body() const { return parts.front(); }
};

// Each record starts with a 4-byte header, a 16-bit type and a 16-bit body size, so a body of 8
// bytes moves the position by 12. The stream must outlive the views handed out.
class RecordStream {
public:
    explicit RecordStream(std::string_view stream) : stream_(stream) {}
    void seek(std::size_t at) { at_ = at; }
    bool damaged() const { return damaged_; }

    // False at the end of the stream, or when a record overruns it (then `damaged`).
    bool next(Record& record) {
        record.parts.clear();
        if (!header(record.type)) return false;
        record.parts.push_back(body_);
        std::uint16_t type;
        // Looking for continuations reads one header too far, so the position after the last
        // accepted part is kept and restored; otherwise the next call would skip a record.
        std::size_t mark = at_;
        while (header(type) && type == kContinue) {
            record.parts.push_back(body_);
            mark = at_;
        }
        at_ = mark;
        return true;
    }

private:
    bool header(std::uint16_t& type) {
        if (at_ + 4 > stream_.size()) {
            // Ending exactly on a record boundary is a normal end, while 1 to 3 bytes left over
            // are damage. A position that seek() put past the end gives a plain false.
            if (at_ < stream_.size()) damaged_ = true;
            return false;
        }
        type = biff::u16(stream_.data() + at_);
        std::size_t size = biff::u16(stream_.data() + at_ + 2);
        if (at_ + 4 + size > stream_.size()) {
            damaged_ = true;
            return false;
        }
        body_ = stream_.substr(at_ + 4, size);
        at_ += 4 + size;
        return true;
    }
    std::string_view stream_;
    std::string_view body_;
    std::size_t at_ = 0;
    bool damaged_ = false;
};

// Reads across a record and its continuations; a string's characters that run into the next part resume after
// one byte that says whether they are stored on one byte or two.
class Segments {
public:
    // Keeps a reference, so the Record must stay alive and unchanged while this reads.
    explicit Segments(const std::vector<std::string_view>& parts) : parts_(parts) {}
    bool ok() const { return ok_; }
    // After a failure this gives 0 and `ok` stays false, so callers can read several fields and
    // test once.
    std::uint8_t u8() {
        if (!settle()) return 0;
        return static_cast<std::uint8_t>(parts_[seg_][off_++]);
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return u16() | std::uint32_t{u16()} << 16; }
    void skip(std::size_t n) {
        while (n > 0 && settle()) {
            std::size_t take = std::min(n, parts_[seg_].size() - off_);
            off_ += take;
            n -= take;
        }
    }
    // Bytes as stored, across parts.
    void bytes(std::size_t count, std::string& out) {
        while (count > 0 && settle()) {
            std::size_t take = std::min(count, parts_[seg_].size() - off_);
            out.append(parts_[seg_].substr(off_, take));
            off_ += take;
            count -= take;
        }
        if (count > 0) ok_ = false;
    }
    void chars(std::size_t count, bool wide, std::string& out) {
        while (count > 0 && ok_) {
            if (off_ == parts_[seg_].size()) {
                if (seg_ + 1 >= parts_.size()) {
                    ok_ = false;
                    return;
                }
                ++seg_;
                off_ = 0;
                // A string may change width here: one begun on two bytes per character can go on
                // with one, so the flag replaces the caller's `wide`.
                wide = u8() & 1;
                continue;
            }
            std::size_t unit = wide ? 2 : 1;
            std::size_t n = std::min(count, (parts_[seg_].size() - off_) / unit);
            // Less than one whole character is left in this part. A two-byte character is not
            // joined across parts, so a lone odd byte is a failure.
            if (n == 0) {
                ok_ = false;
                return;
            }
            std::string_view bytes = parts_[seg_].substr(off_, n * unit);
            wide ? biff::append_utf16le(out, bytes) : biff::append_latin1(out, bytes);
            off_ += n * unit;
            count -= n;
        }
    }

private:
    // Moves to the next part that has bytes, passing over empty ones. No width byte is taken, as
    // plain fields carry on directly; chars() does its own crossing for that reason.
    bool settle() {
        while (ok_ && off_ == parts_[seg_].size()) {
            if (seg_ + 1 >= parts_.size()) {
                ok_ = false;
                return false;
            }
            ++seg_;
            off_ = 0;
        }
        return ok_;
    }
    const std::vector<std::string_view>& parts_;
    std::size_t seg_ = 0, off_ = 0;
    bool ok_ = true;
};

struct Sheet {
    std::string name;
    std::uint32_t offset = 0;
};

struct Globals {
    bool biff5 = false;
    std::string code_page = "windows-1252";  // an encoding name, for BIFF5 strings
    std::vector<Sheet> sheets;
    DateSystem dates = DateSystem::from1900;
    // Strings laid end to end, with the end of each in sst_ends: ends of 3 and 7 make string 1 the
    // bytes 3 to 6.
    std::string sst_text;
    std::vector<std::size_t> sst_ends;
    std::vector<bool> date_styles;  // by XF index
    // The view points into sst_text, so it holds while the Globals stays alive and unchanged. An
    // index past the table gives an empty text.
    std::string_view shared(std::uint32_t i) const {
        if (i >= sst_ends.size()) return {};
        std::size_t begin = i == 0 ? 0 : sst_ends[i - 1];
        return std::string_view(sst_text).substr(begin, sst_ends[i] - begin);
    }
};

// The encoding of a CODEPAGE value; Excel's own "ANSI" values and those it does not name read as Windows-1252.
std::string encoding_of_code_page(std::uint16_t page) {
    switch (page) {
        case 874: return "windows-874";
        case 932: return "Shift_JIS";
        case 936: return "GBK";
        case 949: return "EUC-KR";
        case 950: return "Big5";
        case 866: return "IBM866";
        case 10000:
        case 0x8000: return "macintosh";
        case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 860: case 861: case 862:
        case 863: case 864: case 865: case 869:
            return "ibm-" + std::to_string(page);
        default:
            if (page >= 1250 && page <= 1258) return "windows-" + std::to_string(page);
            return "windows-1252";
    }
}

// A BIFF5 string of `count` bytes in the workbook's code page, or a BIFF8 one with its flags byte.
void read_text(Segments& in, std::size_t count, const Globals& g, std::string& out) {
    if (!g.biff5) {
        in.chars(count, in.u8() & 1, out);
        return;
    }
    // Gathered whole before decoding, since a multi-byte character may be split between two parts.
    std::string raw;
    in.bytes(count, raw);
    out += decode_bytes(raw, g.code_page);
}

// A table cut short keeps the strings read so far: cells that point past them read as empty.
void read_sst(const Record& record, Globals& g) {
    Segments in(record.parts);
    in.u32();  // total references
    std::uint32_t unique = in.u32();
    // The loop also ends when the bytes run out, so an overstated count costs no more than the
    // data there is.
    for (std::uint32_t i = 0; i < unique && in.ok(); ++i) {
        std::uint16_t count = in.u16();
        std::uint8_t flags = in.u8();
        // Both counts stand before the characters, but the runs (4 bytes each) and the extension
        // they measure stand after them and must be skipped to reach the next string.
        std::uint16_t runs = flags & 0x08 ? in.u16() : 0;
        std::uint32_t ext = flags & 0x04 ? in.u32() : 0;
        if (!in.ok()) break;
        in.chars(count, flags & 1, g.sst_text);
        in.skip(std::size_t{runs} * 4);
        in.skip(ext);
        if (!in.ok()) break;
        // An end is recorded once the whole entry is read, so the characters of a string cut short
        // stay in sst_text but belong to no index.
        g.sst_ends.push_back(g.sst_text.size());
    }
}

Result<Globals> read_globals(std::string_view stream) {
    RecordStream records(stream);
    Record record;
    if (!records.next(record) || record.type != kBof || record.body().size() < 4)
        return fail(std::string("no workbook records"));
    const std::uint16_t version = biff::u16(record.body().data());
    if (version != kBiff8 && version != kBiff5)
        return fail(std::string("only Excel 5.0 and later workbooks (BIFF5 and BIFF8) can be read"));
    Globals g;
    g.biff5 = version == kBiff5;
    // BIFF5 names and format codes are decoded once the code page is known, wherever its record stands.
    std::vector<std::string> raw_names;
    std::vector<std::pair<std::uint16_t, std::string>> codes;
    std::vector<std::uint16_t> formats;
    while (records.next(record)) {
        if (record.type == kEof) break;
        Segments in(record.parts);
        switch (record.type) {
            // The records after this one are encrypted, so reading on would give nonsense.
            case kFilePass: return fail(std::string("the workbook is encrypted (protected by a password)"));
            case kDateMode:
                if (in.u16() == 1) g.dates = DateSystem::from1904;
                break;
            case kCodePage: g.code_page = encoding_of_code_page(in.u16()); break;
            case kBoundSheet: {
                Sheet sheet;
                sheet.offset = in.u32();
                in.skip(2);  // visibility, kind
                std::uint8_t count = in.u8();
                if (g.biff5) in.bytes(count, sheet.name);
                else read_text(in, count, g, sheet.name);
                if (!in.ok()) return fail(std::string("damaged sheet record"));
                g.sheets.push_back(std::move(sheet));
                break;
            }
            case kFormat: {
                std::uint16_t id = in.u16();
                std::size_t count = g.biff5 ? in.u8() : in.u16();
                std::string code;
                if (g.biff5) in.bytes(count, code);
                else read_text(in, count, g, code);
                if (!in.ok()) return fail(std::string("damaged number format record"));
                codes.emplace_back(id, std::move(code));
                break;
            }
            case kXf:
                in.skip(2);
                // One entry for each XF record in stream order, since cells name their format by
                // that position.
                formats.push_back(in.u16());
                break;
            case kSst:
                if (!g.biff5) read_sst(record, g);
                break;
            default: break;
        }
    }
    // Tested after the loop, because next() gives the same false at a plain end and at a damaged
    // record.
    if (records.damaged()) return fail(std::string("damaged workbook records"));
    if (g.biff5) {
        for (auto& sheet : g.sheets) sheet.name = decode_bytes(sheet.name, g.code_page);
        for (auto& [id, code] : codes) code = decode_bytes(code, g.code_page);
    }
    // A code defined in the workbook decides over the built-in meaning of the same id, and the
    // last of several codes for one id wins, as the search runs to the end. An XF with id 14 and
    // no FORMAT record goes to is_builtin_date_format(14).
    for (std::uint16_t id : formats) {
        const std::string* code = nullptr;
        for (const auto& [fid, text] : codes)
            if (fid == id) code = &text;
        g.date_styles.push_back(code ? is_date_format_code(*code) : is_builtin_date_format(id));
    }
    return g;
}

Result<CellRows> read_cells(std::string_view stream, const Sheet& sheet, const Globals& g) {
    SheetGrid grid;
    RecordStream records(stream);
    records.seek(sheet.offset);
    Record record;
    if (!records.next(record) || record.type != kBof) return fail(std::string("no sheet records at its offset"));
    std::string text, scratch;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending;  // a formula whose text comes in STRING
    std::optional<std::string> error;
    // A cell without a value is dropped before the grid sees it. A refused cell sets `error`,
    // which ends the record loop at its next test.
    auto add = [&](std::uint32_t row, std::uint32_t col, const SheetCell& cell) {
        if (!holds_value(cell)) return;
        scratch.clear();
        append_cell_text(scratch, cell, g.dates);
        if (!grid.add(row, col, scratch)) error = SheetGrid::too_large();
    };
    // A style index past the table counts as no date.
    auto is_date = [&](std::uint16_t xf) { return xf < g.date_styles.size() && g.date_styles[xf]; };
    int depth = 1;  // charts embedded in a sheet are substreams of their own, with cells that are not the sheet's
    while (!error && records.next(record)) {
        if (record.type == kBof) {
            ++depth;
            continue;
        }
        if (record.type == kEof) {
            // A sheet with one chart runs through depths 1, 2, 1, 0: the chart's EOF resumes the
            // sheet, and the sheet's own EOF ends it.
            if (--depth == 0) break;
            continue;
        }
        if (depth > 1) continue;
        Segments in(record.parts);
        switch (record.type) {
            case kNumber:
            case kRk:
            case kLabelSst:
            case kLabel:
            case kRString:
            case kBoolErr:
            case kFormula: {
                // A STRING belongs to the formula just before it, so another cell record gives up
                // the wait; records of types not handled here leave it standing.
                pending.reset();
                std::uint16_t row = in.u16(), col = in.u16(), xf = in.u16();
                SheetCell cell;
                text.clear();
                switch (record.type) {
                    case kNumber:
                        if (record.body().size() < 14) in.skip(SIZE_MAX);  // leaves `in` failed
                        else cell = NumberCell{biff::f64(record.body().data() + 6), is_date(xf)};
                        break;
                    case kRk: cell = NumberCell{biff::rk_value(in.u32()), is_date(xf)}; break;
                    case kLabelSst: cell = TextCell{g.shared(in.u32())}; break;
                    case kLabel:
                    case kRString: {
                        std::uint16_t count = in.u16();
                        read_text(in, count, g, text);
                        cell = TextCell{text};
                        break;
                    }
                    case kBoolErr: {
                        std::uint8_t value = in.u8();
                        if (in.u8()) cell = ErrorCell{};
                        else cell = BooleanCell{value != 0};
                        break;
                    }
                    case kFormula: {
                        std::string_view body = record.body();
                        if (body.size() < 14) {
                            in.skip(SIZE_MAX);
                            break;
                        }
                        const char* v = body.data() + 6;
                        // The 8 bytes are a double unless the top two are 0xFFFF, a pattern no
                        // ordinary number has. Then byte 0 tells the kind of result and byte 2
                        // holds a boolean's value.
                        if (biff::u16(v + 6) != 0xFFFF) {
                            cell = NumberCell{biff::f64(v), is_date(xf)};
                        } else {
                            switch (static_cast<std::uint8_t>(v[0])) {
                                // Nothing but the position is known yet; the text is added there
                                // when its STRING arrives.
                                case 0: pending.emplace(row, col); break;
                                case 1: cell = BooleanCell{v[2] != 0}; break;
                                case 2: cell = ErrorCell{}; break;
                                case 3: cell = TextCell{}; break;
                                default: break;
                            }
                        }
                        break;
                    }
                    default: break;
                }
                if (!in.ok()) {
                    error = "damaged cell record";
                    break;
                }
                add(row, col, cell);
                break;
            }
            case kMulRk: {
                pending.reset();
                std::string_view body = record.body();
                if (body.size() < 6) {
                    error = "damaged cell record";
                    break;
                }
                std::uint16_t row = biff::u16(body.data()), col = biff::u16(body.data() + 2);
                // Each entry is a style (2 bytes) and an RK number (4), and the body's last 2
                // bytes are the last column, not a cell. With 24 bytes, entries start at 4, 10 and
                // 16, giving three cells; 22 fails the test.
                for (std::size_t at = 4; at + 6 + 2 <= body.size() && !error; at += 6, ++col) {
                    std::uint16_t xf = biff::u16(body.data() + at);
                    add(row, col, NumberCell{biff::rk_value(biff::u32(body.data() + at + 2)), is_date(xf)});
                }
                break;
            }
            case kString:
                // `text` is still empty here: the formula that set `pending` cleared it, and no
                // other cell record came between. A STRING without a waiting formula is ignored.
                if (pending) {
                    std::uint16_t count = in.u16();
                    read_text(in, count, g, text);
                    if (!in.ok()) {
                        error = "damaged formula text";
                        break;
                    }
                    add(pending->first, pending->second, TextCell{text});
                    pending.reset();
                }
                break;
            default: break;
        }
    }
    if (error) return fail(std::move(*error));
    if (records.damaged()) return fail(std::string("damaged sheet records"));
    return std::move(grid).take_rows();
}

}  // namespace

// Tells a compound file, not a workbook: other documents share the signature and are turned down
// in read_xls when neither stream can be read.
bool is_xls(std::string_view file_start) { return cfb::has_signature(file_start); }

Result<SourceTable> read_xls(std::string_view file, const std::string& label, const ExcelSource& source) {
    bool found = false;
    auto stream = cfb::read_stream(file, "Workbook", &found);
    // The older name is tried when "Workbook" is not there at all; if it is there but unreadable,
    // its own error is kept. With neither stream present, the first error stands.
    if (!stream && !found) {
        // Excel 5.0 and 95 name their stream "Book".
        bool older = false;
        auto book = cfb::read_stream(file, "Book", &older);
        if (older) stream = std::move(book);
    }
    if (!stream) return fail(workbook_error(label, stream.error()));
    auto globals = read_globals(*stream);
    if (!globals) return fail(workbook_error(label, globals.error()));
    std::vector<std::string> names;
    for (const auto& sheet : globals->sheets) names.push_back(sheet.name);
    auto chosen = choose_sheet(names, source.sheet);
    if (!chosen) return fail(std::move(chosen.error()));
    auto rows = read_cells(*stream, globals->sheets[*chosen], *globals);
    if (!rows) return fail(sheet_error(names[*chosen], rows.error()));
    return sheet_table(label, std::move(names), *chosen, std::move(*rows), source.header);
}

Result<SourceTable> read_xls(const ExcelSource& source) {
    std::string label = source_label(source.path);
    auto bytes = read_file_bytes(source.path, label);
    if (!bytes) return fail(std::move(bytes.error()));
    return read_xls(*bytes, label, source);
}

}  // namespace tolvix::import
