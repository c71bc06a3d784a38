// The private MariaDB servers that tests/connectors/mariadb_fixture.sh started for this test run.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "records/connectors.h"

namespace tolvix::test {

// Reads the KEY=value lines of the state file and turns them into ready connections to the two
// servers. Without any fact the ports stay 0, which tells a caller that no server was started.
struct MariadbServer {
    std::uint16_t tlsPort = 0;
    std::uint16_t plainPort = 0;
    std::string caFile;
    bool clearPasswordUser = false;

    // The file is read on the first call only; later calls share that result.
    static const MariadbServer& get() {
        static const MariadbServer server = [] {
            std::ifstream in(TOLVIX_MARIADB_STATE);
            std::map<std::string, std::string> facts;
            for (std::string line; std::getline(in, line);)
                if (auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
            MariadbServer s;
            if (facts.empty()) return s;
            // Once the file holds any fact, both ports must be in it: stoi throws on the empty
            // text of a missing key.
            s.tlsPort = static_cast<std::uint16_t>(std::stoi(facts["TLS_PORT"]));
            s.plainPort = static_cast<std::uint16_t>(std::stoi(facts["PLAIN_PORT"]));
            s.caFile = facts["CA"];
            s.clearPasswordUser = facts["PAM"] == "1";
            return s;
        }();
        return server;
    }

    // The fixtures' user on the server without TLS, or with TLS.
    Connection plain(std::string database = "tolvix") const {
        // The last value switches TLS off.
        return {"127.0.0.1", plainPort, std::move(database), "tolvix", "pw tolvix", false};
    }
    Connection tls() const { return {"127.0.0.1", tlsPort, "tolvix", "tolvix", "pw tolvix", true}; }
};

}  // namespace tolvix::test
