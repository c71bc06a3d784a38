// Writes a small campaign archive of the previous generation for the browser test: three recipients (two with
// the same number), a column that must be renamed, a message with a legacy field, a function whose condition
// must be redone, and a filter on a field that cannot be taken over.
#include <zip.h>

#include <cstdio>
#include <string>

#include "jet_writer.h"

int main(int argc, char** argv) {
    using namespace tolvix::test;
    if (argc != 2) return std::fprintf(stderr, "usage: %s <archive path>\n", argv[0]), 2;
    JetTableSpec addresses{"ADDRESSES",
                           {{"__RecipientId", JetType::long_integer}, {"__Phone", JetType::text}, {"Nom", JetType::text},
                            {"Phone", JetType::text}, {"__Sended", JetType::integer}},
                           {}};
    addresses.rows = {{std::int64_t{1}, std::string("0612345678"), std::string("Dupont"), std::string("x"), std::int64_t{0}},
                      {std::int64_t{2}, std::string("0612345678"), std::string("Durand"), JetValue{}, std::int64_t{0}},
                      {std::int64_t{3}, std::string("0698765432"), std::string("Martin"), JetValue{}, std::int64_t{0}}};
    JetTableSpec mailings{"EDB_MAILINGS", {{"MessageTxt", JetType::memo}},
                          {{std::string("Bonjour ((Nom)), -20 % ce week-end ! [*Code*]")}}};
    JetTableSpec functions{"EDB_FUNCTIONS",
                           {{"FunctionName", JetType::text}, {"FunctionSql", JetType::text},
                            {"FunctionResultOk", JetType::text}, {"FunctionResultErr", JetType::text}},
                           {{std::string("Civilite"), std::string("Nom = 'A' AND (Nom = 'B' OR Nom = 'C')"),
                             std::string("Madame"), std::string("Monsieur")}}};
    JetTableSpec filters{"EDB_FILTERS",
                         {{"FilterFieldActive", JetType::boolean}, {"FilterFieldText", JetType::text},
                          {"FilterFieldData", JetType::text}},
                         {{true, std::string("Ville"), std::string("Lille")}}};
    const std::string db = write_jet4({addresses, mailings, functions, filters});
    int code = 0;
    zip_t* archive = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) return 1;
    zip_file_add(archive, "edb.edb", zip_source_buffer(archive, db.data(), db.size(), 0), 0);
    return zip_close(archive) == 0 ? 0 : 1;
}
