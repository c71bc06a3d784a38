/*
 * Puts the two output formats behind one variant and carries an export from its path to the
 * finished file. write_file holds the sequence: check the name, create the temporary file, open
 * the writer with its headings, call the row source, finish, rename. Errors from the writers are
 * wrapped in the export message here, while failures to create or move the file go through
 * write_error.
 */
#include "export/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/part_files.h"
#include "i18n/i18n.h"

namespace tolvix::export_ {

namespace {

Error export_error(std::string_view cause) { return fail(i18n::say("Erreur pendant l'export : {e}", {{"e", cause}})); }

// Wraps a failure in the export message and lets a success through. It must meet each error only
// once, or the message would be nested in itself.
template <typename T>
Result<T> wrapped(Result<T> done) {
    if (!done) return export_error(done.error());
    return done;
}

// The removal's own error is dropped because this runs after another failure, and that one is what
// the user has to read.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

char csv_separator(std::string_view text) {
    if (text == "tab" || text == "\t") return '\t';
    if (text == ",") return ',';
    return ';';
}

Result<ExportWriter> open_writer(const ExportSpec& spec, int fd, std::span<const std::string> headings,
                                 const ColumnWidths& widths) {
    if (spec.format == Format::xlsx) {
        // This call writes the heading row itself, whereas the CSV branch has to do it below.
        auto xlsx = XlsxWriter::open(fd, headings, widths);
        if (!xlsx) return export_error(xlsx.error());
        return ExportWriter{std::move(*xlsx)};
    }
    auto csv = CsvWriter::open(fd, csv_separator(spec.separator), spec.encoding == Encoding::utf8Bom,
                               spec.encoding == Encoding::windows1252);
    if (!csv) return export_error(csv.error());
    ExportWriter writer{std::move(*csv)};
    // write_row has already wrapped its error, so it is passed on unchanged.
    if (auto done = write_row(writer, headings); !done) return fail(done.error());
    return writer;
}

Result<void> write_row(ExportWriter& writer, std::span<const std::string_view> cells) {
    // The two writers name their method differently, so the choice is made at compile time: with a
    // plain if, both calls would have to compile for both types.
    return wrapped(std::visit(
        [&](auto& w) -> Result<void> {
            if constexpr (std::is_same_v<std::decay_t<decltype(w)>, CsvWriter>) return w.write_record(cells);
            else return w.write_row(cells);
        },
        writer.format));
}

Result<void> write_row(ExportWriter& writer, std::span<const std::string> cells) {
    // The views borrow the strings for the length of this call only.
    const std::vector<std::string_view> views(cells.begin(), cells.end());
    return write_row(writer, std::span<const std::string_view>(views));
}

Result<std::uint64_t> finish_writer(ExportWriter& writer) {
    // Only the CSV writer keeps a replacement count; a workbook answers 0.
    if (auto* csv = std::get_if<CsvWriter>(&writer.format)) return wrapped(csv->finish());
    auto done = std::get<XlsxWriter>(writer.format).finish();
    if (!done) return export_error(done.error());
    return 0;
}

Result<std::string> export_file_name(const std::string& path) {
    // A path that ends in a slash, such as "out/", has an empty file name and is refused, as are
    // the two directory names.
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == "..") return fail(i18n::say("Indiquez le nom du fichier d'export."));
    return name;
}

std::string write_error(const std::string& path, std::error_code error) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Both permission errors get the same advice; the others carry the system's text.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return i18n::say(
            "Impossible d'écrire « {name} » : le fichier est peut-être ouvert dans un autre logiciel (Excel ?), ou le dossier est protégé.",
            {{"name", name}});
    return i18n::say("Impossible d'écrire « {name} » : {e}", {{"name", name}, {"e", error.message()}});
}

Result<ExportResult> write_file(const ExportSpec& spec, std::span<const std::string> headings,
                                const ColumnWidths& widths, const RowSource& rows) {
    auto name = export_file_name(spec.path);
    if (!name) return fail(name.error());
    const std::filesystem::path target(spec.path);
    // It sits in the target's own directory because rename cannot cross file systems. For
    // "out/list.csv" it is "out/.list.csv.part".
    const std::filesystem::path part = target.parent_path() / ("." + *name + ".part");
    // Noted before it exists, so that the start after a kill removes it; the note goes when this call returns.
    auto note = platform::note_part(part);
    // O_NOFOLLOW: a link planted under the temporary name must not send the data elsewhere.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(write_error(spec.path, std::error_code(errno, std::generic_category())));
    if (note) note->opened(fd);

    // The writer lives inside this lambda, so on success and on failure alike its descriptor is
    // closed before the file is renamed or removed.
    auto written = [&]() -> Result<std::pair<std::uint64_t, std::uint64_t>> {
        auto writer = open_writer(spec, fd, headings, widths);
        if (!writer) return fail(writer.error());
        auto count = rows(*writer);
        if (!count) return fail(count.error());
        auto replaced = finish_writer(*writer);
        if (!replaced) return fail(replaced.error());
        return std::pair{*count, *replaced};
    }();
    if (!written) {
        remove_quietly(part);
        return fail(written.error());
    }
    // rename replaces an existing target in one step: a program opening that path finds either the
    // old file or the complete new one.
    if (::rename(part.c_str(), target.c_str()) != 0) {
        // errno is copied before the removal, which could change it.
        const std::error_code error(errno, std::generic_category());
        remove_quietly(part);
        return fail(write_error(spec.path, error));
    }
    ExportResult result;
    result.path = spec.path;
    result.rows = written->first;
    result.replacedChars = written->second;
    return result;
}

Result<ExportResult> write_table(const ExportSpec& spec, std::span<const std::string> headings,
                                 std::span<const std::vector<std::string>> rows) {
    return write_file(spec, headings, {}, [&](ExportWriter& writer) -> Result<std::uint64_t> {
        for (const auto& row : rows)
            if (auto done = write_row(writer, row); !done) return fail(done.error());
        // Reached only when no row failed, so the table's size is the number written.
        return rows.size();
    });
}

}  // namespace tolvix::export_
