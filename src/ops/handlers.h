// The handlers of the operation table, one family per file.
#pragma once
#include "ops/core/call.h"

namespace tolvix::api {

#define TOLVIX_HANDLER(name) OpResult name(DocCall& call, Json& args)

// Campaign files (campaign_files.cpp).
TOLVIX_HANDLER(op_undo);
TOLVIX_HANDLER(op_redo);
TOLVIX_HANDLER(op_doc_new);
TOLVIX_HANDLER(op_doc_open);
TOLVIX_HANDLER(op_doc_save);
TOLVIX_HANDLER(op_doc_save_as);
TOLVIX_HANDLER(op_doc_info);
TOLVIX_HANDLER(op_doc_close);
TOLVIX_HANDLER(op_work_orphans);
TOLVIX_HANDLER(op_work_recover);
TOLVIX_HANDLER(op_work_discard);
TOLVIX_HANDLER(op_recents_list);
TOLVIX_HANDLER(op_recents_clear);
TOLVIX_HANDLER(op_recents_forget);
TOLVIX_HANDLER(op_recents_summary);

// Application and settings (app_settings.cpp).
TOLVIX_HANDLER(op_app_info);
TOLVIX_HANDLER(op_i18n_set);
TOLVIX_HANDLER(op_options_get);
TOLVIX_HANDLER(op_options_set);
TOLVIX_HANDLER(op_default_sender_set);
TOLVIX_HANDLER(op_network_diagnose);
TOLVIX_HANDLER(op_legacy_import);
TOLVIX_HANDLER(op_legacy_status);
TOLVIX_HANDLER(op_legacy_notice_dismiss);

// Recipient view (view_ops.cpp).
TOLVIX_HANDLER(op_view_set);
TOLVIX_HANDLER(op_view_rows);
TOLVIX_HANDLER(op_view_ids);
TOLVIX_HANDLER(op_view_index);
TOLVIX_HANDLER(op_countries_list);
TOLVIX_HANDLER(op_rows_numbers);
TOLVIX_HANDLER(op_column_values);

// Row editing (row_ops.cpp).
TOLVIX_HANDLER(op_row_add);
TOLVIX_HANDLER(op_rows_insert);
TOLVIX_HANDLER(op_rows_duplicate);
TOLVIX_HANDLER(op_row_update);
TOLVIX_HANDLER(op_rows_delete);
TOLVIX_HANDLER(op_rows_highlight);
TOLVIX_HANDLER(op_rows_purge);
TOLVIX_HANDLER(op_rows_set_value);
TOLVIX_HANDLER(op_rows_set_sent);
TOLVIX_HANDLER(op_rows_replace);

// Columns and highlight labels (column_ops.cpp).
TOLVIX_HANDLER(op_column_add);
TOLVIX_HANDLER(op_column_rename);
TOLVIX_HANDLER(op_column_delete);
TOLVIX_HANDLER(op_columns_reorder);
TOLVIX_HANDLER(op_column_width);
TOLVIX_HANDLER(op_highlight_label_set);

// Anonymisation (anonymize_ops.cpp).
TOLVIX_HANDLER(op_anonymize_check);
TOLVIX_HANDLER(op_anonymize_run);

// Import (import_ops.cpp).
TOLVIX_HANDLER(op_import_preview);
TOLVIX_HANDLER(op_import_commit);
TOLVIX_HANDLER(op_phone_check);

// Linked list source (source_ops.cpp). link_owner: this computer's identifier as a link's owner, read from the
// application folder that holds the work folder.
TOLVIX_HANDLER(op_source_get);
TOLVIX_HANDLER(op_source_unlink);
TOLVIX_HANDLER(op_source_sync);
std::string link_owner(const DocCall& call);

// Connectors (connector_ops.cpp).
TOLVIX_HANDLER(op_connector_saved);
TOLVIX_HANDLER(op_import_stage_list);
TOLVIX_HANDLER(op_mysql_tables);
TOLVIX_HANDLER(op_import_stage_mysql);
TOLVIX_HANDLER(op_edeal_populations);
TOLVIX_HANDLER(op_import_stage_edeal);
TOLVIX_HANDLER(op_import_stage_prestashop);
TOLVIX_HANDLER(op_import_stage_woocommerce);
TOLVIX_HANDLER(op_helloasso_organizations);
TOLVIX_HANDLER(op_helloasso_forms);
TOLVIX_HANDLER(op_import_stage_helloasso);
TOLVIX_HANDLER(op_weezevent_events);
TOLVIX_HANDLER(op_import_stage_weezevent);
TOLVIX_HANDLER(op_import_stage_axonaut);

// Message and settings (message_ops.cpp).
TOLVIX_HANDLER(op_message_set);
TOLVIX_HANDLER(op_setting_set);
TOLVIX_HANDLER(op_functions_get);
TOLVIX_HANDLER(op_functions_set);
TOLVIX_HANDLER(op_functions_count);
TOLVIX_HANDLER(op_message_preview);
TOLVIX_HANDLER(op_sms_analyze);

// Send page (send_ops.cpp).
TOLVIX_HANDLER(op_send_state);
TOLVIX_HANDLER(op_filters_set);
TOLVIX_HANDLER(op_test_numbers_set);
TOLVIX_HANDLER(op_batches_plan);

// The send itself (send_campaign_ops.cpp).
TOLVIX_HANDLER(op_send_campaign);

// Cost of a sending (cost_ops.cpp).
TOLVIX_HANDLER(op_api_cost);
TOLVIX_HANDLER(op_cost_estimate);

// Progress of the sending and of the blocklist jobs (progress_ops.cpp).
TOLVIX_HANDLER(op_send_progress);
TOLVIX_HANDLER(op_lists_progress);
TOLVIX_HANDLER(op_import_progress);

// Blocklists (lists_ops.cpp).
TOLVIX_HANDLER(op_lists_add);
TOLVIX_HANDLER(op_lists_remove);
TOLVIX_HANDLER(op_lists_sync);
TOLVIX_HANDLER(op_lists_page);
TOLVIX_HANDLER(op_lists_status);
TOLVIX_HANDLER(op_lists_export);
TOLVIX_HANDLER(op_lists_numbers);
TOLVIX_HANDLER(op_blocks_refresh);

// AI assistance and link shortening (assist_ops.cpp).
TOLVIX_HANDLER(op_api_ai);
TOLVIX_HANDLER(op_message_shorten_links);
// Recipient export (export_ops.cpp).
TOLVIX_HANDLER(op_export_rows);
// Account, senders, scheduled sendings and history (account_ops.cpp).
TOLVIX_HANDLER(op_api_user);
TOLVIX_HANDLER(op_api_lists);
TOLVIX_HANDLER(op_api_senders);
TOLVIX_HANDLER(op_api_sender_add);
TOLVIX_HANDLER(op_api_sender_remove);
TOLVIX_HANDLER(op_api_scheduled);
TOLVIX_HANDLER(op_api_scheduled_cancel);
TOLVIX_HANDLER(op_scheduled_cancel);
TOLVIX_HANDLER(op_api_history);
TOLVIX_HANDLER(op_api_history_export);
// Results of the real sendings (results_ops.cpp).
TOLVIX_HANDLER(op_results_groups);
TOLVIX_HANDLER(op_results_details);
TOLVIX_HANDLER(op_results_replies);
TOLVIX_HANDLER(op_results_refresh);
TOLVIX_HANDLER(op_rows_statuses);
// The pre-send check list (checklist_ops.cpp).
TOLVIX_HANDLER(op_checklist_run);
TOLVIX_HANDLER(op_steps);

#undef TOLVIX_HANDLER

}  // namespace tolvix::api
