// Streamed (SAX) reading of one XML part of an archive through expat: the part is inflated and parsed piece by
// piece, so a large sheet never sits in memory as text or as a tree. Document type declarations are refused,
// which rules out entity expansion of every kind. Namespace prefixes are resolved here rather than by expat,
// whose own namespace processing halves its speed on a sheet.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "import/zip_archive.h"

namespace tolvix::import {

// Element and attribute names come split into their namespace URI (empty without one) and local name. Within
// one parse, equal URIs are views of one string: the same address means the same namespace.
struct XmlName {
    std::string_view ns, local;
    bool is(std::string_view uri, std::string_view name) const { return local == name && ns == uri; }
};

class XmlScope;

class XmlAttributes {
public:
    XmlAttributes(const char** pairs, const XmlScope& scope) : pairs_(pairs), scope_(scope) {}
    // The value of the attribute, or nullptr; an attribute without prefix has no namespace.
    const char* find(std::string_view ns, std::string_view local) const;
    // Name, value, name, value, ..., nullptr, names as written ("r", "table:name", "xmlns:x"): for a handler
    // that takes several unprefixed attributes in one pass.
    const char** pairs() const { return pairs_; }

private:
    const char** pairs_;
    const XmlScope& scope_;
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(XmlName name, const XmlAttributes& attributes) = 0;
    virtual void end(XmlName name) = 0;
    // Character data, possibly in several pieces for one run of text.
    virtual void text(std::string_view piece) { (void)piece; }

    // Ends the parse: with a description it fails, without one it is simply done.
    void stop(std::string description = {});

private:
    friend Result<void> parse_xml_part(const ZipArchive&, std::string_view, XmlHandler&, bool*);
    void* parser_ = nullptr;
    bool stopped_ = false;
    std::string error_;
};

// `archive_fault`, when given, tells whether a failure came from the archive (a missing, damaged, encrypted or
// oversized entry) rather than from the XML or the handler.
Result<void> parse_xml_part(const ZipArchive& archive, std::string_view part, XmlHandler& handler,
                            bool* archive_fault = nullptr);

}  // namespace tolvix::import
