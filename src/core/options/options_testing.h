// Test access to the settings store: forget the paths and the record, as at process start.
#pragma once

namespace tolvix::options::testing {

void reset();

}  // namespace tolvix::options::testing
