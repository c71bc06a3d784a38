// Every described record, for the round-trip test and the fuzz target: a record missing here is not covered.
#pragma once
#include <tuple>

#include "records/codecs/all.h"

namespace tolvix::test {

using AllRecords = std::tuple<
    // row selection and row operations
    Target, Field, RowIn, Replace, ReplaceCount, Insert, Update, TargetArg, Highlight, Purge, RowsSetValueArgs,
    RowsSetSentArgs, RowsReplaceArgs, ColumnValuesArgs,
    // recipient view
    Rule, ResultsFilter, Finder, ViewSpec, RecipientRow, Spec, Window, IdNum,
    // message and sending settings, their operations
    Message, Filters, Batches, MergeFunction, MessageArg, SendArg, FiltersArg, PhonesArg, NewDoc,
    MessagePreviewArgs, SmsAnalyzeArgs, ChecklistRunArgs, FunctionsSetArgs, FunctionsCountArgs, ApiCostArgs,
    BatchesPlanArgs,
    // sending results
    DestinationCost, CostEstimate, PlannedBatch, Selection, SmsAnalysis, MessagePreview, SendingRecord,
    SendProgress,
    // export, results, history, blocklists
    Format, Encoding, blocklists::Kind, ExportSpec, ExportResult, HistoryExportResult, ExportRowsArgs, GroupOpt,
    ResultsDetailsArgs, RowsStatusesArgs, ScheduledCancelArgs, ApiScheduledCancelArgs, ApiHistoryArgs,
    ApiHistoryExportArgs, Account, ListsSyncArgs, ListsNumbersArgs, ListsPageArgs, ListsEditArgs, ListsExportArgs,
    ResultCounts, ResultGroup, ReplyRow, StatusRow, BlocklistState, BlocklistEntry, BlocklistProgress, ListPage,
    CheckItem, CheckStep,
    // settings
    Anonymize, Proxy, AppOptions, ProbeTarget, I18nSetArgs, OptionsSetArgs, DefaultSenderSetArgs,
    NetworkDiagnoseArgs, CheckRow,
    // import and list source
    import::Source, import::Target, Origin, ListSource, ImportArg, ImportCommit, SourceSyncArgs,
    import::ImportPreview, import::ImportResult, import::ImportProgress, RefreshSummary,
    // connectors
    Connection, Kinds, PrestashopOptions, WooOptions, PhoneCheckArgs, ConnectorSavedArgs, EdealPopulationsArgs,
    ImportStageEdealArgs, ImportStageListArgs, ImportStageAxonautArgs, HelloassoOrganizationsArgs,
    HelloassoFormsArgs, ImportStageHelloassoArgs, WeezeventEventsArgs, ImportStageWeezeventArgs, MysqlTablesArgs,
    ImportStageMysqlArgs, ImportStagePrestashopArgs, ImportStageWoocommerceArgs, EdealPopulation,
    HelloassoOrganization, HelloassoForm, WeezeventEvent,
    // document summary, files, document and column operations
    ColumnRec, RecipientCounts, TableInfo, ListLink, DocInfo, RowsAdded, OrphanCopy, Recent, WorkInfo, LegacyReport,
    SenderArg, PathArg, OptPath, IdStr, Label, Rename, Order, Width, Setting, HlLabel, RecentsSummaryArgs,
    ApiAiArgs>;

}  // namespace tolvix::test
