// A campaign made the way the application makes one (columns "Nom" and "Ville"), with the sources an import
// reads: files written into the test's folder and staged rows.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../store/session_fixture.h"
#include "import/source.h"
#include "store/column_changes.h"

namespace tolvix::test {

class ImportFixture : public SessionFixture {
protected:
    std::filesystem::path write(const std::string& name, std::string_view bytes) {
        auto path = dir / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    import::Source csv(const std::string& name, std::string_view bytes) {
        return import::CsvSource{write(name, bytes), std::nullopt, std::nullopt, std::nullopt};
    }
    std::int64_t column(const std::string& label) {
        auto added = store::add_column(doc, label);
        EXPECT_TRUE(added) << added.error();
        return added ? added->id : -1;
    }
    std::int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }
};

}  // namespace tolvix::test
