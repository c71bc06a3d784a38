#include "ops/handlers.h"
#include "ops/router.h"

namespace tolvix::api {

// The router answers it like the front, from the progress record.
OpResult op_send_progress(DocCall&, Json&);

namespace {

// lists_progress is answered by the front alone. Null handlers belong to families not built yet.
constexpr Operation kOperations[] = {
    // Campaign files.
    {"undo", op_undo},
    {"redo", op_redo},
    {"doc_new", op_doc_new},
    {"doc_open", op_doc_open},
    {"doc_save", op_doc_save},
    {"doc_save_as", op_doc_save_as},
    {"doc_info", op_doc_info},
    {"doc_close", op_doc_close},
    {"work_orphans", op_work_orphans},
    {"work_recover", op_work_recover},
    {"work_discard", op_work_discard},
    {"recents_list", op_recents_list},
    {"recents_clear", op_recents_clear},
    {"recents_forget", op_recents_forget},
    {"recents_summary", op_recents_summary},
    // Application and settings.
    {"app_info", op_app_info},
    {"i18n_set", op_i18n_set},
    {"options_get", op_options_get},
    {"options_set", op_options_set},
    {"network_diagnose", nullptr},
    {"default_sender_set", op_default_sender_set},
    // Legacy campaigns.
    {"legacy_import", nullptr},
    {"legacy_status", op_legacy_status},
    {"legacy_notice_dismiss", op_legacy_notice_dismiss},
    // Recipient view.
    {"view_set", op_view_set},
    {"view_rows", op_view_rows},
    {"view_ids", op_view_ids},
    {"view_index", op_view_index},
    {"countries_list", op_countries_list},
    {"rows_numbers", op_rows_numbers},
    {"column_values", op_column_values},
    // Row editing.
    {"row_add", op_row_add},
    {"rows_insert", op_rows_insert},
    {"rows_duplicate", op_rows_duplicate},
    {"row_update", op_row_update},
    {"rows_delete", op_rows_delete},
    {"rows_highlight", op_rows_highlight},
    {"rows_purge", op_rows_purge},
    {"rows_set_value", op_rows_set_value},
    {"rows_set_sent", op_rows_set_sent},
    {"rows_replace", op_rows_replace},
    // Columns and highlight labels.
    {"column_add", op_column_add},
    {"column_rename", op_column_rename},
    {"column_delete", op_column_delete},
    {"columns_reorder", op_columns_reorder},
    {"column_width", op_column_width},
    {"highlight_label_set", op_highlight_label_set},
    // Anonymisation.
    {"anonymize_check", op_anonymize_check},
    {"anonymize_run", op_anonymize_run},
    // Message and settings.
    {"message_set", nullptr},
    {"setting_set", nullptr},
    {"filters_set", nullptr},
    {"test_numbers_set", nullptr},
    {"functions_get", nullptr},
    {"functions_set", nullptr},
    {"functions_count", nullptr},
    {"message_preview", nullptr},
    {"sms_analyze", nullptr},
    // Send page.
    {"send_state", nullptr},
    {"steps", nullptr},
    {"batches_plan", nullptr},
    {"send_campaign", nullptr},
    {"send_progress", op_send_progress},
    // Account and senders.
    {"api_user", nullptr},
    {"api_lists", nullptr},
    {"api_senders", nullptr},
    {"api_sender_add", nullptr},
    {"api_sender_remove", nullptr},
    // AI assistance and link shortening.
    {"api_ai", nullptr},
    {"message_shorten_links", nullptr},
    // Scheduled sendings and account history.
    {"api_scheduled", nullptr},
    {"api_scheduled_cancel", nullptr},
    {"scheduled_cancel", nullptr},
    {"api_history", nullptr},
    {"api_history_export", nullptr},
    // Cost.
    {"api_cost", nullptr},
    {"cost_estimate", nullptr},
    // Blocklists.
    {"lists_add", nullptr},
    {"lists_remove", nullptr},
    {"lists_sync", nullptr},
    {"lists_page", nullptr},
    {"lists_status", nullptr},
    {"lists_export", nullptr},
    {"lists_numbers", nullptr},
    {"blocks_refresh", nullptr},
    // Results and export.
    {"results_groups", nullptr},
    {"results_details", nullptr},
    {"results_replies", nullptr},
    {"results_refresh", nullptr},
    {"rows_statuses", nullptr},
    {"export_rows", nullptr},
    {"checklist_run", nullptr},
    // Import and linked sources.
    {"import_preview", op_import_preview},
    {"import_commit", op_import_commit},
    {"source_get", nullptr},
    {"source_sync", nullptr},
    {"source_unlink", nullptr},
    {"phone_check", op_phone_check},
    // Connectors.
    {"import_stage_list", nullptr},
    {"import_stage_mysql", nullptr},
    {"import_stage_edeal", nullptr},
    {"import_stage_axonaut", nullptr},
    {"import_stage_helloasso", nullptr},
    {"import_stage_weezevent", nullptr},
    {"import_stage_prestashop", nullptr},
    {"import_stage_woocommerce", nullptr},
    {"connector_saved", nullptr},
    {"weezevent_events", nullptr},
    {"helloasso_organizations", nullptr},
    {"helloasso_forms", nullptr},
    {"edeal_populations", nullptr},
    {"mysql_tables", nullptr},
};

}  // namespace

std::span<const Operation> operations() { return kOperations; }

}  // namespace tolvix::api
