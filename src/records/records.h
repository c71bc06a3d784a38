// Every front-end record with its description: include this to read or write any of them by name.
#pragma once
#include "records/connectors.h"
#include "records/describe.h"
#include "records/document.h"
#include "records/export.h"
#include "records/import.h"
#include "records/json_text.h"
#include "records/message.h"
#include "records/results.h"
#include "records/rows.h"
#include "records/sending.h"
#include "records/settings.h"
#include "records/view.h"
