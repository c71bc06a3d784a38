// The descriptions of the connectors' records (records/connectors.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/connectors.h"

namespace tolvix::records {

// Declaration order is the order of an array's elements and of the missing-field checks, so moving
// a field changes what is read. An array stopping after the host, ["h"], passes over port, which
// may be cut short, and fails at database with length 2. A port of none is written as null; an
// absent tls keeps the value of a default-constructed Connection.
template <>
inline constexpr auto describe<Connection> = record<Connection>(
    "struct Connection", field<&Connection::host>("host", str, required),
    field<&Connection::port>("port", u16, default_none), field<&Connection::database>("database", str, required),
    field<&Connection::user>("user", str, required), field<&Connection::password>("password", str, required),
    field<&Connection::tls>("tls", boolean, defaulted));

// Stands above the record that nests it: the specialisation must be declared before anything
// instantiates describe<Kinds>, whose general form is just the int 0.
template <>
inline constexpr auto describe<Kinds> =
    record<Kinds>("struct Kinds", field<&Kinds::customers>("customers", boolean, required),
                  field<&Kinds::prospects>("prospects", boolean, required),
                  field<&Kinds::suppliers>("suppliers", boolean, required));

// Shares its error name with WooOptions, so the text alone does not tell which options were
// refused. Without advanced, both {"newsletterOnly":true,"optinOnly":false} and [true,false] are
// read.
template <>
inline constexpr auto describe<PrestashopOptions> = record<PrestashopOptions>(
    "struct Options", field<&PrestashopOptions::newsletterOnly>("newsletterOnly", boolean, required),
    field<&PrestashopOptions::optinOnly>("optinOnly", boolean, required),
    field<&PrestashopOptions::advanced>("advanced", str, defaulted));

// The two defaulted fields come last, so arrays of 2, 3 or 4 elements are read; 1 element fails at
// shipping and 5 are too many.
template <>
inline constexpr auto describe<WooOptions> = record<WooOptions>(
    "struct Options", field<&WooOptions::billing>("billing", boolean, required),
    field<&WooOptions::shipping>("shipping", boolean, required),
    field<&WooOptions::metaFilter>("metaFilter", str, defaulted),
    field<&WooOptions::metaKeep>("metaKeep", boolean, defaulted));

// Keys that the description does not name are skipped by the reader, so extra entries beside phone
// raise no error.
template <>
inline constexpr auto describe<PhoneCheckArgs> =
    record<PhoneCheckArgs>("struct A", field<&PhoneCheckArgs::phone>("phone", str, required));

// An empty object fails as a missing connector, an empty array as a length of 0.
template <>
inline constexpr auto describe<ConnectorSavedArgs> =
    record<ConnectorSavedArgs>("struct C", field<&ConnectorSavedArgs::connector>("connector", str, required));

// Present entries are read in key order (save, token, url) before absent ones are looked for in
// declaration order. With a bad save and no url, the error is about save; with {} it is about url.
template <>
inline constexpr auto describe<EdealPopulationsArgs> =
    record<EdealPopulationsArgs>("struct E", field<&EdealPopulationsArgs::url>("url", str, required),
                                 field<&EdealPopulationsArgs::token>("token", str, required),
                                 field<&EdealPopulationsArgs::save>("save", boolean, required));

// Same error name as EdealPopulationsArgs but no save field: a save entry sent here is ignored in
// an object, while an array holds populationId in that third place.
template <>
inline constexpr auto describe<ImportStageEdealArgs> = record<ImportStageEdealArgs>(
    "struct E", field<&ImportStageEdealArgs::url>("url", str, required),
    field<&ImportStageEdealArgs::token>("token", str, required),
    field<&ImportStageEdealArgs::populationId>("populationId", str, required),
    field<&ImportStageEdealArgs::populationName>("populationName", str, required));

// The identifier is an i64, whereas populationId above is text.
template <>
inline constexpr auto describe<ImportStageListArgs> =
    record<ImportStageListArgs>("struct L", field<&ImportStageListArgs::listId>("listId", i64, required));

// The flags inside kinds are all required, so a kinds object lacking one of them fails the whole
// read.
template <>
inline constexpr auto describe<ImportStageAxonautArgs> =
    record<ImportStageAxonautArgs>("struct X", field<&ImportStageAxonautArgs::key>("key", str, required),
                                   field<&ImportStageAxonautArgs::kinds>("kinds", rec<Kinds>, required),
                                   field<&ImportStageAxonautArgs::save>("save", boolean, required));

// As an array the order is clientId, secret, save, but the keys are written clientId, save,
// secret.
template <>
inline constexpr auto describe<HelloassoOrganizationsArgs> = record<HelloassoOrganizationsArgs>(
    "struct H", field<&HelloassoOrganizationsArgs::clientId>("clientId", str, required),
    field<&HelloassoOrganizationsArgs::secret>("secret", str, required),
    field<&HelloassoOrganizationsArgs::save>("save", boolean, required));

// Differs from HelloassoOrganizationsArgs only in its third field, under the same error name: an
// array's third element is the org text here and the save flag there.
template <>
inline constexpr auto describe<HelloassoFormsArgs> =
    record<HelloassoFormsArgs>("struct H", field<&HelloassoFormsArgs::clientId>("clientId", str, required),
                               field<&HelloassoFormsArgs::secret>("secret", str, required),
                               field<&HelloassoFormsArgs::org>("org", str, required));

// Begins with the fields of HelloassoFormsArgs in the same order. An array made for that record is
// too short here and fails at formType with length 3, while an object made for this one also reads
// as that one, its form keys being skipped.
template <>
inline constexpr auto describe<ImportStageHelloassoArgs> = record<ImportStageHelloassoArgs>(
    "struct H", field<&ImportStageHelloassoArgs::clientId>("clientId", str, required),
    field<&ImportStageHelloassoArgs::secret>("secret", str, required),
    field<&ImportStageHelloassoArgs::org>("org", str, required),
    field<&ImportStageHelloassoArgs::formType>("formType", str, required),
    field<&ImportStageHelloassoArgs::formSlug>("formSlug", str, required),
    field<&ImportStageHelloassoArgs::formTitle>("formTitle", str, required));

// withClosed has no default: leaving it out is an error, not a false.
template <>
inline constexpr auto describe<WeezeventEventsArgs> = record<WeezeventEventsArgs>(
    "struct W", field<&WeezeventEventsArgs::apiKey>("apiKey", str, required),
    field<&WeezeventEventsArgs::user>("user", str, required),
    field<&WeezeventEventsArgs::password>("password", str, required),
    field<&WeezeventEventsArgs::withClosed>("withClosed", boolean, required),
    field<&WeezeventEventsArgs::save>("save", boolean, required));

// The first three fields match WeezeventEventsArgs; the fourth and fifth are texts here and flags
// there, so arrays of the two are not interchangeable although both have five elements.
template <>
inline constexpr auto describe<ImportStageWeezeventArgs> = record<ImportStageWeezeventArgs>(
    "struct W", field<&ImportStageWeezeventArgs::apiKey>("apiKey", str, required),
    field<&ImportStageWeezeventArgs::user>("user", str, required),
    field<&ImportStageWeezeventArgs::password>("password", str, required),
    field<&ImportStageWeezeventArgs::eventId>("eventId", str, required),
    field<&ImportStageWeezeventArgs::eventName>("eventName", str, required));

// The connection is a nested object or array of its own: as arrays, the host is the first element
// of the inner one.
template <>
inline constexpr auto describe<MysqlTablesArgs> =
    record<MysqlTablesArgs>("struct M", field<&MysqlTablesArgs::connection>("connection", rec<Connection>, required),
                            field<&MysqlTablesArgs::save>("save", boolean, required));

// The reader accepts a table, a query, both or neither, and does not choose between them. An array
// with the connection alone is enough, and a none is written as null rather than left out.
template <>
inline constexpr auto describe<ImportStageMysqlArgs> = record<ImportStageMysqlArgs>(
    "struct M", field<&ImportStageMysqlArgs::connection>("connection", rec<Connection>, required),
    field<&ImportStageMysqlArgs::table>("table", str, default_none),
    field<&ImportStageMysqlArgs::query>("query", str, default_none));

// options itself must be present even though its advanced field may be missing.
template <>
inline constexpr auto describe<ImportStagePrestashopArgs> = record<ImportStagePrestashopArgs>(
    "struct P", field<&ImportStagePrestashopArgs::shop>("shop", str, required),
    field<&ImportStagePrestashopArgs::key>("key", str, required),
    field<&ImportStagePrestashopArgs::options>("options", rec<PrestashopOptions>, required),
    field<&ImportStagePrestashopArgs::save>("save", boolean, required));

// Carries the same error name as the two Weezevent argument records, so a "struct W" in an error
// does not say which connector was called.
template <>
inline constexpr auto describe<ImportStageWoocommerceArgs> = record<ImportStageWoocommerceArgs>(
    "struct W", field<&ImportStageWoocommerceArgs::site>("site", str, required),
    field<&ImportStageWoocommerceArgs::key>("key", str, required),
    field<&ImportStageWoocommerceArgs::secret>("secret", str, required),
    field<&ImportStageWoocommerceArgs::options>("options", rec<WooOptions>, required),
    field<&ImportStageWoocommerceArgs::save>("save", boolean, required));

// Unlike the argument records above, the records from here on show their full type name in errors.
template <>
inline constexpr auto describe<EdealPopulation> =
    record<EdealPopulation>("struct EdealPopulation", field<&EdealPopulation::id>("id", str, required),
                            field<&EdealPopulation::name>("name", str, required));

// Written with name before slug, but read from an array as slug then name.
template <>
inline constexpr auto describe<HelloassoOrganization> = record<HelloassoOrganization>(
    "struct HelloassoOrganization", field<&HelloassoOrganization::slug>("slug", str, required),
    field<&HelloassoOrganization::name>("name", str, required));

// The keys come out as formType, slug, title whatever the order here; only array reading and
// missing-field errors follow the declaration.
template <>
inline constexpr auto describe<HelloassoForm> =
    record<HelloassoForm>("struct HelloassoForm", field<&HelloassoForm::slug>("slug", str, required),
                          field<&HelloassoForm::formType>("formType", str, required),
                          field<&HelloassoForm::title>("title", str, required));

// participants is text like the other fields, so the member cannot be counted with directly. The
// key start is declared last but written before status, since "star" sorts before "stat".
template <>
inline constexpr auto describe<WeezeventEvent> = record<WeezeventEvent>(
    "struct WeezeventEvent", field<&WeezeventEvent::id>("id", str, required),
    field<&WeezeventEvent::name>("name", str, required),
    field<&WeezeventEvent::participants>("participants", str, required),
    field<&WeezeventEvent::status>("status", str, required), field<&WeezeventEvent::start>("start", str, required));

}  // namespace tolvix::records
