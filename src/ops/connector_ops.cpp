// The connector operations: remembered settings for the forms, the listings, and the staging calls whose rows
// wait in the open campaign for the import. Connectors run without the document lock; only the staging takes it.
#include "connectors/account_lists.h"
#include "connectors/axonaut.h"
#include "connectors/credentials.h"
#include "connectors/edeal.h"
#include "connectors/helloasso.h"
#include "connectors/mysql.h"
#include "connectors/prestashop.h"
#include "connectors/weezevent.h"
#include "connectors/woocommerce.h"
#include "import/preview.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/connectors.h"
#include "records/codecs/import.h"

namespace tolvix::api {

namespace {

// One name for both filling and saving, so that the secret is looked up under the connector it was
// stored for.
constexpr std::string_view kMysql = "mysql";

// The fetched rows replace any staged before, and the answer is their preview; rows without one are dropped.
OpResult stage_result(DocCall& call, import::StagedRows rows) {
    // The lock is first taken here, once the connector has finished, so a slow service does not
    // block other work on the campaign. If no campaign is open, the fetched rows are dropped with
    // the error.
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    (*doc)->staged_rows = std::move(rows);
    // The preview reads the rows through a pointer into the campaign, so they must be moved there
    // first and the lock must be held until the preview is built.
    auto preview = import::build_preview(**doc, import::Source{import::StagedSource{}}, &*(*doc)->staged_rows);
    if (!preview) {
        // The pending stage still names the call before: its arguments must not be linked to these rows.
        (*doc)->staged_rows.reset();
        return fail(preview.error());
    }
    // On success the rows stay in the campaign, where the import finds them later; the page
    // receives only the preview.
    return value_json(*preview);
}

// The page sends null for a secret it was told is stored; it is filled here, never sent back.
void fill_connection_secret(Json& args) {
    // Works on the raw JSON, before parsing. Arguments that are no object or have no connection
    // pass unchanged, and parse_args then decides on them.
    if (args.is_object() && args.contains("connection")) connectors::fill_saved_secrets(kMysql, args["connection"]);
}

}  // namespace

// Reads no campaign, so the forms can be filled in before one is opened.
OpResult op_connector_saved(DocCall&, Json& args) {
    auto arg = parse_args<ConnectorSavedArgs>(args);
    if (!arg) return fail(arg.error());
    return connectors::saved_for_page(arg->connector);
}

// The account list comes from the signed-in service, so the service context is obtained first and
// its failure ends the call before anything is fetched or staged.
OpResult op_import_stage_list(DocCall& call, Json& args) {
    auto arg = parse_args<ImportStageListArgs>(args);
    if (!arg) return fail(arg.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto rows = connectors::import_account_list(**context, arg->listId);
    if (!rows) return fail(rows.error());
    return stage_result(call, std::move(*rows));
}

// The tables are listed before the settings are saved, so a connection that fails never replaces
// the stored settings.
OpResult op_mysql_tables(DocCall&, Json& args) {
    fill_connection_secret(args);
    auto arg = parse_args<MysqlTablesArgs>(args);
    if (!arg) return fail(arg.error());
    auto tables = connectors::mysql_tables(arg->connection);
    if (!tables) return fail(tables.error());
    // The call is made whatever the save choice: with save off it receives none in place of the
    // settings. A failure here fails the whole operation, even though the tables were read.
    auto saved = connectors::save_credentials(
        kMysql, arg->save ? std::optional(connectors::mysql_saved_json(arg->connection)) : std::nullopt);
    if (!saved) return fail(saved.error());
    Json out = Json::array();
    // A plain Json sorts its keys, so each entry reaches the page with "kind" before "name".
    for (const auto& t : *tables) out.push_back({{"name", t.name}, {"kind", t.kind}});
    return out;
}

// Uses the connection without saving it. The fill must come before the parse, because the
// arguments are read from the completed JSON.
OpResult op_import_stage_mysql(DocCall& call, Json& args) {
    fill_connection_secret(args);
    auto arg = parse_args<ImportStageMysqlArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::mysql_query_import(arg->connection, arg->table, arg->query);
    if (!rows) return fail(rows.error());
    return stage_result(call, std::move(*rows));
}

// E-deal, PrestaShop and WooCommerce: the page sends null for a key it was told is stored, filled here from
// the store before the service is called; the key is handed only to the address it was saved for.

OpResult op_edeal_populations(DocCall&, Json& args) {
    // The address and token sit at the top level of the arguments, so the whole object is filled,
    // unlike the nested connection of MySQL.
    connectors::fill_saved_secrets("edeal", args);
    auto arg = parse_args<EdealPopulationsArgs>(args);
    if (!arg) return fail(arg.error());
    auto populations = connectors::edeal_populations(arg->url, arg->token);
    if (!populations) return fail(populations.error());
    // Saved only after the service has accepted the call, from the parsed arguments, which by then
    // hold the token filled in above.
    auto saved = connectors::save_credentials(
        "edeal", arg->save ? std::optional(connectors::edeal_saved_json(*arg)) : std::nullopt);
    if (!saved) return fail(saved.error());
    OrderedJson out = OrderedJson::array();
    for (const auto& p : *populations) {
        // Each population goes through its codec, which can fail; one failure ends the listing
        // with that error, so a partial list is never returned.
        auto entry = value_json(p);
        if (!entry) return entry;
        out.push_back(std::move(*entry));
    }
    return out;
}

// Fetches one chosen population. The token is filled again here, because each call starts from
// what the page sent. Nothing is saved.
OpResult op_import_stage_edeal(DocCall& call, Json& args) {
    connectors::fill_saved_secrets("edeal", args);
    auto arg = parse_args<ImportStageEdealArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::edeal_import(arg->url, arg->token, arg->populationId, arg->populationName);
    if (!rows) return fail(rows.error());
    return stage_result(call, std::move(*rows));
}

// The import is itself the first use of the key, so the settings are saved here, after the fetch
// and before the staging. If saving fails, the rows are dropped and those staged before stay. If
// staging fails, for instance with no campaign open, the settings remain saved.
OpResult op_import_stage_prestashop(DocCall& call, Json& args) {
    connectors::fill_saved_secrets("prestashop", args);
    auto arg = parse_args<ImportStagePrestashopArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::prestashop_import(arg->shop, arg->key, arg->options);
    if (!rows) return fail(rows.error());
    auto saved = connectors::save_credentials(
        "prestashop", arg->save ? std::optional(connectors::prestashop_saved_json(*arg)) : std::nullopt);
    if (!saved) return fail(saved.error());
    return stage_result(call, std::move(*rows));
}

// Follows the same order as the PrestaShop import: fill, fetch, save, stage. Here the credential
// has two parts, the key and the secret, and both go to the service call.
OpResult op_import_stage_woocommerce(DocCall& call, Json& args) {
    connectors::fill_saved_secrets("woocommerce", args);
    auto arg = parse_args<ImportStageWoocommerceArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::woocommerce_import(arg->site, arg->key, arg->secret, arg->options);
    if (!rows) return fail(rows.error());
    auto saved = connectors::save_credentials(
        "woocommerce", arg->save ? std::optional(connectors::woocommerce_saved_json(*arg)) : std::nullopt);
    if (!saved) return fail(saved.error());
    return stage_result(call, std::move(*rows));
}

// HelloAsso, Weezevent and Axonaut. The page sends null for a secret it was told is stored; it is taken from
// the store here, and only for the client, user or account it was saved with.

OpResult op_helloasso_organizations(DocCall&, Json& args) {
    // The fill comes before the parse, so the client and the secret are read together from the
    // completed arguments.
    connectors::fill_saved_secrets("helloasso", args);
    auto arg = parse_args<HelloassoOrganizationsArgs>(args);
    if (!arg) return fail(arg.error());
    auto orgs = connectors::helloasso_organizations(arg->clientId, arg->secret);
    if (!orgs) return fail(orgs.error());
    auto saved = connectors::save_credentials(
        "helloasso", arg->save ? std::optional(connectors::helloasso_saved_json(*arg)) : std::nullopt);
    if (!saved) return fail(saved.error());
    Json out = Json::array();
    for (const auto& o : *orgs) out.push_back({{"slug", o.slug}, {"name", o.name}});
    return out;
}

// The step after the organizations: it lists the forms of the one chosen by the page. It takes no
// save choice into account and leaves the stored settings as they are.
OpResult op_helloasso_forms(DocCall&, Json& args) {
    connectors::fill_saved_secrets("helloasso", args);
    auto arg = parse_args<HelloassoFormsArgs>(args);
    if (!arg) return fail(arg.error());
    auto forms = connectors::helloasso_forms(arg->clientId, arg->secret, arg->org);
    if (!forms) return fail(forms.error());
    Json out = Json::array();
    for (const auto& f : *forms) out.push_back({{"slug", f.slug}, {"formType", f.formType}, {"title", f.title}});
    return out;
}

// The form is named by its organization, type and slug together, the values that the two listings
// returned. The rows are fetched without the document lock, which stage_result takes afterwards.
OpResult op_import_stage_helloasso(DocCall& call, Json& args) {
    connectors::fill_saved_secrets("helloasso", args);
    auto arg = parse_args<ImportStageHelloassoArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::helloasso_import(arg->clientId, arg->secret, arg->org, arg->formType, arg->formSlug,
                                             arg->formTitle);
    if (!rows) return fail(rows.error());
    return stage_result(call, std::move(*rows));
}

// The events are fetched first, with closed ones according to withClosed, and the settings are
// saved only if that worked.
OpResult op_weezevent_events(DocCall&, Json& args) {
    connectors::fill_saved_secrets("weezevent", args);
    auto arg = parse_args<WeezeventEventsArgs>(args);
    if (!arg) return fail(arg.error());
    auto events = connectors::weezevent_events(arg->apiKey, arg->user, arg->password, arg->withClosed);
    if (!events) return fail(events.error());
    auto saved = connectors::save_credentials(
        "weezevent", arg->save ? std::optional(connectors::weezevent_saved_json(*arg)) : std::nullopt);
    if (!saved) return fail(saved.error());
    Json out = Json::array();
    for (const auto& e : *events)
        out.push_back({{"id", e.id}, {"name", e.name}, {"participants", e.participants}, {"status", e.status},
                       {"start", e.start}});
    return out;
}

// Fetches the rows of one event and replaces the staged ones. The credentials are used but not
// saved.
OpResult op_import_stage_weezevent(DocCall& call, Json& args) {
    connectors::fill_saved_secrets("weezevent", args);
    auto arg = parse_args<ImportStageWeezeventArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::weezevent_import(arg->apiKey, arg->user, arg->password, arg->eventId, arg->eventName);
    if (!rows) return fail(rows.error());
    return stage_result(call, std::move(*rows));
}

// No listing comes before this import, so the key is tried and saved here. The fetch comes first,
// so a refused key is not stored, and the save comes before the staging, so a closed campaign does
// not lose it.
OpResult op_import_stage_axonaut(DocCall& call, Json& args) {
    connectors::fill_saved_secrets("axonaut", args);
    auto arg = parse_args<ImportStageAxonautArgs>(args);
    if (!arg) return fail(arg.error());
    auto rows = connectors::axonaut_import(arg->key, arg->kinds);
    if (!rows) return fail(rows.error());
    auto saved = connectors::save_credentials(
        "axonaut", arg->save ? std::optional(connectors::axonaut_saved_json(*arg)) : std::nullopt);
    if (!saved) return fail(saved.error());
    return stage_result(call, std::move(*rows));
}

}  // namespace tolvix::api
