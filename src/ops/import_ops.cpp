// Bringing recipients into the campaign, and the check of one typed number.
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/connectors.h"
#include "store/phone_reason.h"
#include "text/phone.h"

namespace tolvix::api {

// Needs no campaign: the test numbers are checked with it too.
OpResult op_phone_check(DocCall&, Json& args) {
    auto check = parse_args<PhoneCheckArgs>(args);
    if (!check) return fail(check.error());
    const phone::PhoneInfo info = phone::normalize(check->phone);
    auto problem = phone::invalid_reason(check->phone);
    return Json{{"valid", info.valid},
                {"msisdn", info.msisdn},
                {"country", info.country},
                {"mobile", info.mobile},
                {"display", info.msisdn.empty() ? std::string() : phone::display(info.msisdn)},
                {"problem", problem ? Json(*problem) : Json(nullptr)}};
}

}  // namespace tolvix::api
