// The progress of one long blocklist operation. A published job copies every change into the process-wide slot
// that `lists_progress` reads and empties it when it goes; an unpublished one keeps its values to itself.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/results.h"

namespace tolvix::blocklists {

class ProgressJob {
public:
    // Published: the slot shows the operation with an empty phase and zeros.
    static ProgressJob start(std::string_view op);
    // Never touches the slot.
    static ProgressJob quiet();
    ~ProgressJob();
    ProgressJob(ProgressJob&& other) noexcept;
    ProgressJob& operator=(ProgressJob&&) = delete;

    void set_phase(std::optional<Kind> kind, std::string_view phase, std::uint64_t total);
    void set_done(std::uint64_t done);
    BlocklistProgress values() const;

private:
    ProgressJob(std::string_view op, bool published);
    void publish();
    mutable std::mutex mutex_;
    BlocklistProgress values_;
    bool published_ = false;
};

// A copy of the slot, or none.
std::optional<BlocklistProgress> current_progress();

}  // namespace tolvix::blocklists
