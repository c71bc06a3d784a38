// The JSON forms of the SMS analysis and of one personalisation function, as every answer writes them.
#pragma once
#include "message/smstext_length/smstext.h"
#include "ops/core/call.h"
#include "records/codecs/message.h"
#include "records/codecs/sending.h"

namespace tolvix::api {

OpResult serialize_sms_analysis(const smstext::SmsAnalysis& analysis);
// Without a legacy condition the member is left out, not null.
OpResult serialize_function_rules(const MergeFunction& function);

}  // namespace tolvix::api
