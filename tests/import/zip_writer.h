// Writes small ZIP archives for the workbook tests: crafted packages that no office program would save.
#pragma once
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvix::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Any failure ends in an exception, so a test never goes on with half an archive. ZIP_TRUNCATE
// drops what an existing file at the path held, so the package contains just these entries, in the
// order given.
inline void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, data] : entries) {
        // The buffers stay alive until zip_close: `entries` outlives this call.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        // A source that could not be made is folded into the same failure path as an entry that
        // could not be added, with -1 as its index.
        zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds, so on failure it is still
            // ours to free; a null source is accepted here. zip_discard then drops the archive
            // without writing.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed: " + name);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // libzip compresses and writes the data at this point, not when entries are added. When the
    // close fails the handle is still open, so it has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

// The parts of a one-sheet xlsx around the given sheet XML (and shared strings when not empty).
inline ZipEntries xlsx_parts(std::string sheet_xml, std::string shared_strings = {}) {
    // The workbook names one sheet, Feuil1, whose rId1 leads through the workbook relationships to
    // worksheets/sheet1.xml. These names must agree with each other if one is changed.
    ZipEntries parts{
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="Feuil1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
         R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml", std::move(sheet_xml)},
    };
    if (!shared_strings.empty()) parts.emplace_back("xl/sharedStrings.xml", std::move(shared_strings));
    return parts;
}

// The text goes in verbatim between the sheetData tags: the caller passes whole row elements, with
// special characters already escaped.
inline std::string sheet_xml(std::string_view sheet_data) {
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
           "<sheetData>" +
           std::string(sheet_data) + "</sheetData></worksheet>";
}

// As with sheet_xml, the tables are inserted unescaped. Only the office, table and text prefixes
// are declared, so markup using another prefix must declare it itself.
inline std::string ods_content(std::string_view tables) {
    return R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
           "<office:body><office:spreadsheet>" +
           std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

}  // namespace tolvix::test
