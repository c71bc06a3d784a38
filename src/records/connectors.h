// The connector forms' nested records, the arguments of the connector and staging operations (also read back
// from a linked list's Origin), and the records the connectors list for the page. Credentials are plain
// string fields here; where they are kept is the connectors' business.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "records/describe.h"

namespace tolvix {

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
    bool save = false;
    bool operator==(const EdealPopulationsArgs&) const = default;
};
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
struct HelloassoForm {
    std::string slug;
    std::string formType;
    std::string title;
    bool operator==(const HelloassoForm&) const = default;
};
struct WeezeventEvent {
    std::string id;
    std::string name;
    std::string participants;
    std::string status;
    std::string start;
    bool operator==(const WeezeventEvent&) const = default;
};

}  // namespace tolvix

namespace tolvix::records {

template <>
inline constexpr auto describe<Connection> = record<Connection>(
    "struct Connection", field<&Connection::host>("host", str, required),
    field<&Connection::port>("port", u16, default_none), field<&Connection::database>("database", str, required),
    field<&Connection::user>("user", str, required), field<&Connection::password>("password", str, required),
    field<&Connection::tls>("tls", boolean, defaulted));

template <>
inline constexpr auto describe<Kinds> =
    record<Kinds>("struct Kinds", field<&Kinds::customers>("customers", boolean, required),
                  field<&Kinds::prospects>("prospects", boolean, required),
                  field<&Kinds::suppliers>("suppliers", boolean, required));

template <>
inline constexpr auto describe<PrestashopOptions> = record<PrestashopOptions>(
    "struct Options", field<&PrestashopOptions::newsletterOnly>("newsletterOnly", boolean, required),
    field<&PrestashopOptions::optinOnly>("optinOnly", boolean, required),
    field<&PrestashopOptions::advanced>("advanced", str, defaulted));

template <>
inline constexpr auto describe<WooOptions> = record<WooOptions>(
    "struct Options", field<&WooOptions::billing>("billing", boolean, required),
    field<&WooOptions::shipping>("shipping", boolean, required),
    field<&WooOptions::metaFilter>("metaFilter", str, defaulted),
    field<&WooOptions::metaKeep>("metaKeep", boolean, defaulted));

template <>
inline constexpr auto describe<PhoneCheckArgs> =
    record<PhoneCheckArgs>("struct A", field<&PhoneCheckArgs::phone>("phone", str, required));

template <>
inline constexpr auto describe<ConnectorSavedArgs> =
    record<ConnectorSavedArgs>("struct C", field<&ConnectorSavedArgs::connector>("connector", str, required));

template <>
inline constexpr auto describe<EdealPopulationsArgs> =
    record<EdealPopulationsArgs>("struct E", field<&EdealPopulationsArgs::url>("url", str, required),
                                 field<&EdealPopulationsArgs::token>("token", str, required),
                                 field<&EdealPopulationsArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<ImportStageEdealArgs> = record<ImportStageEdealArgs>(
    "struct E", field<&ImportStageEdealArgs::url>("url", str, required),
    field<&ImportStageEdealArgs::token>("token", str, required),
    field<&ImportStageEdealArgs::populationId>("populationId", str, required),
    field<&ImportStageEdealArgs::populationName>("populationName", str, required));

template <>
inline constexpr auto describe<ImportStageListArgs> =
    record<ImportStageListArgs>("struct L", field<&ImportStageListArgs::listId>("listId", i64, required));

template <>
inline constexpr auto describe<ImportStageAxonautArgs> =
    record<ImportStageAxonautArgs>("struct X", field<&ImportStageAxonautArgs::key>("key", str, required),
                                   field<&ImportStageAxonautArgs::kinds>("kinds", rec<Kinds>, required),
                                   field<&ImportStageAxonautArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<HelloassoOrganizationsArgs> = record<HelloassoOrganizationsArgs>(
    "struct H", field<&HelloassoOrganizationsArgs::clientId>("clientId", str, required),
    field<&HelloassoOrganizationsArgs::secret>("secret", str, required),
    field<&HelloassoOrganizationsArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<HelloassoFormsArgs> =
    record<HelloassoFormsArgs>("struct H", field<&HelloassoFormsArgs::clientId>("clientId", str, required),
                               field<&HelloassoFormsArgs::secret>("secret", str, required),
                               field<&HelloassoFormsArgs::org>("org", str, required));

template <>
inline constexpr auto describe<ImportStageHelloassoArgs> = record<ImportStageHelloassoArgs>(
    "struct H", field<&ImportStageHelloassoArgs::clientId>("clientId", str, required),
    field<&ImportStageHelloassoArgs::secret>("secret", str, required),
    field<&ImportStageHelloassoArgs::org>("org", str, required),
    field<&ImportStageHelloassoArgs::formType>("formType", str, required),
    field<&ImportStageHelloassoArgs::formSlug>("formSlug", str, required),
    field<&ImportStageHelloassoArgs::formTitle>("formTitle", str, required));

template <>
inline constexpr auto describe<WeezeventEventsArgs> = record<WeezeventEventsArgs>(
    "struct W", field<&WeezeventEventsArgs::apiKey>("apiKey", str, required),
    field<&WeezeventEventsArgs::user>("user", str, required),
    field<&WeezeventEventsArgs::password>("password", str, required),
    field<&WeezeventEventsArgs::withClosed>("withClosed", boolean, required),
    field<&WeezeventEventsArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<ImportStageWeezeventArgs> = record<ImportStageWeezeventArgs>(
    "struct W", field<&ImportStageWeezeventArgs::apiKey>("apiKey", str, required),
    field<&ImportStageWeezeventArgs::user>("user", str, required),
    field<&ImportStageWeezeventArgs::password>("password", str, required),
    field<&ImportStageWeezeventArgs::eventId>("eventId", str, required),
    field<&ImportStageWeezeventArgs::eventName>("eventName", str, required));

template <>
inline constexpr auto describe<MysqlTablesArgs> =
    record<MysqlTablesArgs>("struct M", field<&MysqlTablesArgs::connection>("connection", rec<Connection>, required),
                            field<&MysqlTablesArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<ImportStageMysqlArgs> = record<ImportStageMysqlArgs>(
    "struct M", field<&ImportStageMysqlArgs::connection>("connection", rec<Connection>, required),
    field<&ImportStageMysqlArgs::table>("table", str, default_none),
    field<&ImportStageMysqlArgs::query>("query", str, default_none));

template <>
inline constexpr auto describe<ImportStagePrestashopArgs> = record<ImportStagePrestashopArgs>(
    "struct P", field<&ImportStagePrestashopArgs::shop>("shop", str, required),
    field<&ImportStagePrestashopArgs::key>("key", str, required),
    field<&ImportStagePrestashopArgs::options>("options", rec<PrestashopOptions>, required),
    field<&ImportStagePrestashopArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<ImportStageWoocommerceArgs> = record<ImportStageWoocommerceArgs>(
    "struct W", field<&ImportStageWoocommerceArgs::site>("site", str, required),
    field<&ImportStageWoocommerceArgs::key>("key", str, required),
    field<&ImportStageWoocommerceArgs::secret>("secret", str, required),
    field<&ImportStageWoocommerceArgs::options>("options", rec<WooOptions>, required),
    field<&ImportStageWoocommerceArgs::save>("save", boolean, required));

template <>
inline constexpr auto describe<EdealPopulation> =
    record<EdealPopulation>("struct EdealPopulation", field<&EdealPopulation::id>("id", str, required),
                            field<&EdealPopulation::name>("name", str, required));

template <>
inline constexpr auto describe<HelloassoOrganization> = record<HelloassoOrganization>(
    "struct HelloassoOrganization", field<&HelloassoOrganization::slug>("slug", str, required),
    field<&HelloassoOrganization::name>("name", str, required));

template <>
inline constexpr auto describe<HelloassoForm> =
    record<HelloassoForm>("struct HelloassoForm", field<&HelloassoForm::slug>("slug", str, required),
                          field<&HelloassoForm::formType>("formType", str, required),
                          field<&HelloassoForm::title>("title", str, required));

template <>
inline constexpr auto describe<WeezeventEvent> = record<WeezeventEvent>(
    "struct WeezeventEvent", field<&WeezeventEvent::id>("id", str, required),
    field<&WeezeventEvent::name>("name", str, required),
    field<&WeezeventEvent::participants>("participants", str, required),
    field<&WeezeventEvent::status>("status", str, required), field<&WeezeventEvent::start>("start", str, required));

}  // namespace tolvix::records
