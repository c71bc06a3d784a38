// The kind of a blocklist, a record of the blocklists' operations and of the export.
#pragma once

namespace tolvix::blocklists {

// blacklist: the unsubscribed numbers (STOP); bouncelist: the invalid numbers.
enum class Kind { blacklist, bouncelist };

}  // namespace tolvix::blocklists
