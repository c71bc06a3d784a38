// One arm per connector that a list can stay linked to. An arm reads its arguments' record and calls the
// connector's read; adding a connector is one more arm in `read_connector`. A record that requires `save` is
// read with it set: the replay calls no saving step, so the credentials it was given stay as they are.
#include "list_source/replay.h"

#include "connectors/account_lists.h"
#include "connectors/axonaut.h"
#include "connectors/credentials.h"
#include "connectors/edeal.h"
#include "connectors/helloasso.h"
#include "connectors/mysql.h"
#include "connectors/prestashop.h"
#include "connectors/weezevent.h"
#include "connectors/woocommerce.h"
#include "i18n/i18n.h"
#include "import/source.h"
#include "list_source/origins.h"
#include "records/codecs/connectors.h"

namespace tolvix::list_source {

namespace {

template <class R>
Result<R> args_of(const Json& args) {
    auto read = records::read<R>(args);
    if (!read) return fail(i18n::say("Paramètres invalides : {e}", {{"e", read.error()}}));
    return read;
}

// The stored origin has no "save"; the records that ask for one read it as false, and nothing is saved.
Json with_save(const Json& args) {
    Json out = args;
    if (out.is_object() && !out.contains("save")) out["save"] = false;
    return out;
}

Result<import::StagedRows> read_connector(std::string_view command, const Json& args, const ReplayContext& context) {
    if (command == "import_stage_list") {
        auto arg = args_of<ImportStageListArgs>(args);
        if (!arg) return Error(arg.error());
        if (!context.service) return Error(context.service.error());
        return connectors::import_account_list(**context.service, arg->listId);
    }
    if (command == "import_stage_mysql") {
        // The stored query goes through the connector's own gates: one read-only statement, read-only session.
        auto arg = args_of<ImportStageMysqlArgs>(args);
        if (!arg) return Error(arg.error());
        return connectors::mysql_query_import(arg->connection, arg->table, arg->query);
    }
    if (command == "import_stage_helloasso") {
        auto arg = args_of<ImportStageHelloassoArgs>(args);
        if (!arg) return Error(arg.error());
        return connectors::helloasso_import(arg->clientId, arg->secret, arg->org, arg->formType, arg->formSlug,
                                            arg->formTitle);
    }
    if (command == "import_stage_weezevent") {
        auto arg = args_of<ImportStageWeezeventArgs>(args);
        if (!arg) return Error(arg.error());
        return connectors::weezevent_import(arg->apiKey, arg->user, arg->password, arg->eventId, arg->eventName);
    }
    if (command == "import_stage_axonaut") {
        auto arg = args_of<ImportStageAxonautArgs>(with_save(args));
        if (!arg) return Error(arg.error());
        return connectors::axonaut_import(arg->key, arg->kinds);
    }
    if (command == "import_stage_prestashop") {
        auto arg = args_of<ImportStagePrestashopArgs>(with_save(args));
        if (!arg) return Error(arg.error());
        return connectors::prestashop_import(arg->shop, arg->key, arg->options);
    }
    if (command == "import_stage_woocommerce") {
        auto arg = args_of<ImportStageWoocommerceArgs>(with_save(args));
        if (!arg) return Error(arg.error());
        return connectors::woocommerce_import(arg->site, arg->key, arg->secret, arg->options);
    }
    if (command == "import_stage_edeal") {
        auto arg = args_of<ImportStageEdealArgs>(args);
        if (!arg) return Error(arg.error());
        return connectors::edeal_import(arg->url, arg->token, arg->populationId, arg->populationName);
    }
    return fail(i18n::say("Source de la liste non reconnue : mise à jour refusée."));
}

}  // namespace

Result<SourceData> read_source(const ListSource& source, const ReplayContext& context) {
    std::optional<import::StagedRows> staged;
    import::Source from = import::StagedSource{};
    if (const auto* file = std::get_if<FileOrigin>(&source.origin)) {
        from = file->source;
    } else {
        const auto& origin = std::get<ConnectorOrigin>(source.origin);
        Json saved = nullptr;
        if (origin.command != "import_stage_list") saved = connectors::saved_connectors(stage_key(origin.command).connector);
        auto args = load_params(origin.command, origin.args, saved, source.label);
        if (!args) return Error(args.error());
        auto rows = read_connector(origin.command, *args, context);
        if (!rows) return Error(rows.error());
        staged = std::move(*rows);
    }
    auto read = import::read_rows(from, staged ? &*staged : nullptr);
    if (!read) return Error(read.error());
    return SourceData{std::move(read->label), std::move(read->headers), std::move(read->rows)};
}

}  // namespace tolvix::list_source
