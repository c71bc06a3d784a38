// The connector forms' nested records, the arguments of the connector and staging operations (also read back
// from a linked list's Origin), and the records the connectors list for the page. Credentials are plain
// string fields here; where they are kept is the connectors' business.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tolvix {

// Equality goes member by member, password included, and compares what was entered, not what it
// leads to: a port of none and an explicit 3306 are unequal, though both mean 3306.
struct Connection {
    std::string host;
    std::optional<std::uint16_t> port;  // none: 3306
    std::string database;
    std::string user;
    std::string password;
    bool tls = false;
    bool operator==(const Connection&) const = default;
};

struct Kinds {
    bool customers = false;
    bool prospects = false;
    bool suppliers = false;
    bool operator==(const Kinds&) const = default;
};

struct PrestashopOptions {
    bool newsletterOnly = false;
    bool optinOnly = false;
    std::string advanced;
    bool operator==(const PrestashopOptions&) const = default;
};

struct WooOptions {
    bool billing = false;
    bool shipping = false;
    std::string metaFilter;
    // The one flag in these records that starts true, so code that wants it off must clear it
    // explicitly.
    bool metaKeep = true;
    bool operator==(const WooOptions&) const = default;
};

struct PhoneCheckArgs {
    std::string phone;
    bool operator==(const PhoneCheckArgs&) const = default;
};
struct ConnectorSavedArgs {
    std::string connector;
    bool operator==(const ConnectorSavedArgs&) const = default;
};
struct EdealPopulationsArgs {
    std::string url;
    std::string token;
    // The save flag sits on the first credentialed step of a connector: here the listing, and not
    // ImportStageEdealArgs after it. Axonaut, Prestashop and Woocommerce have no listing record,
    // so their staging arguments carry it themselves.
    bool save = false;
    bool operator==(const EdealPopulationsArgs&) const = default;
};
// The population fields correspond to the id and name of an EdealPopulation. When staging
// arguments come from a ConnectorOrigin, the secret ones were kept out of its args, so those args
// alone don't complete the record.
struct ImportStageEdealArgs {
    std::string url;
    std::string token;
    std::string populationId;
    std::string populationName;
    bool operator==(const ImportStageEdealArgs&) const = default;
};
struct ImportStageListArgs {
    std::int64_t listId = 0;
    bool operator==(const ImportStageListArgs&) const = default;
};
struct ImportStageAxonautArgs {
    std::string key;
    Kinds kinds;
    bool save = false;
    bool operator==(const ImportStageAxonautArgs&) const = default;
};
struct HelloassoOrganizationsArgs {
    std::string clientId;
    std::string secret;
    bool save = false;
    bool operator==(const HelloassoOrganizationsArgs&) const = default;
};
// Middle step of three: org corresponds to HelloassoOrganization::slug, and each HelloassoForm
// listed supplies the formType, formSlug and formTitle of the staging step. The credentials are
// repeated in each record, so no step depends on state left by the one before.
struct HelloassoFormsArgs {
    std::string clientId;
    std::string secret;
    std::string org;
    bool operator==(const HelloassoFormsArgs&) const = default;
};
struct ImportStageHelloassoArgs {
    std::string clientId;
    std::string secret;
    std::string org;
    std::string formType;
    std::string formSlug;
    std::string formTitle;
    bool operator==(const ImportStageHelloassoArgs&) const = default;
};
struct WeezeventEventsArgs {
    std::string apiKey;
    std::string user;
    std::string password;
    bool withClosed = false;
    bool save = false;
    bool operator==(const WeezeventEventsArgs&) const = default;
};
struct ImportStageWeezeventArgs {
    std::string apiKey;
    std::string user;
    std::string password;
    std::string eventId;
    std::string eventName;
    bool operator==(const ImportStageWeezeventArgs&) const = default;
};
struct MysqlTablesArgs {
    Connection connection;
    bool save = false;
    bool operator==(const MysqlTablesArgs&) const = default;
};
struct ImportStageMysqlArgs {
    Connection connection;
    // Table and query are independent optionals, so the type itself admits both or neither;
    // choosing between them is up to the code that reads the record. An empty string still counts
    // as present, unlike nullopt.
    std::optional<std::string> table;
    std::optional<std::string> query;
    bool operator==(const ImportStageMysqlArgs&) const = default;
};
struct ImportStagePrestashopArgs {
    std::string shop;
    std::string key;
    PrestashopOptions options;
    bool save = false;
    bool operator==(const ImportStagePrestashopArgs&) const = default;
};
struct ImportStageWoocommerceArgs {
    std::string site;
    std::string key;
    std::string secret;
    WooOptions options;
    bool save = false;
    bool operator==(const ImportStageWoocommerceArgs&) const = default;
};

// What the connectors list for the page to choose from.
struct EdealPopulation {
    std::string id;
    std::string name;
    bool operator==(const EdealPopulation&) const = default;
};
struct HelloassoOrganization {
    std::string slug;
    std::string name;
    bool operator==(const HelloassoOrganization&) const = default;
};
// The slug and formType travel together because staging takes both, not the slug alone.
struct HelloassoForm {
    std::string slug;
    std::string formType;
    std::string title;
    bool operator==(const HelloassoForm&) const = default;
};
struct WeezeventEvent {
    std::string id;
    std::string name;
    // Kept as text, so it must be parsed before any arithmetic or numeric sort: as strings, "9"
    // comes after "10".
    std::string participants;
    std::string status;
    std::string start;
    bool operator==(const WeezeventEvent&) const = default;
};

}  // namespace tolvix
