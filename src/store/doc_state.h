// The one open campaign of the process, shared by every worker that acts on it.
// A holder that leaves by an exception breaks the lock for good: what it was changing may be half done,
// so nobody may touch the campaign afterwards.
#pragma once
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

inline constexpr const char* kDocBroken = "Le document est inaccessible, relancez l'application.";

class DocState {
    struct Shared {
        std::mutex mutex;
        bool broken = false;
        std::optional<CampaignDoc> doc;
        std::mutex step_road;
    };

public:
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptionsAtEntry_) shared_->broken = true;
        }
        std::optional<CampaignDoc>& operator*() { return shared_->doc; }
        std::optional<CampaignDoc>* operator->() { return &shared_->doc; }

    private:
        friend class DocState;
        explicit Guard(std::shared_ptr<Shared> shared)
            : shared_(std::move(shared)), lock_(shared_->mutex), exceptionsAtEntry_(std::uncaught_exceptions()) {}
        std::shared_ptr<Shared> shared_;
        std::unique_lock<std::mutex> lock_;
        int exceptionsAtEntry_;
    };

    DocState() : shared_(std::make_shared<Shared>()) {}

    // Copies share the one campaign: each worker holds its own handle.
    Result<Guard> lock() const {
        Guard guard(shared_);
        if (shared_->broken) return fail(kDocBroken);
        return guard;
    }

    // Held from the opening of a labelled undo step to its closing, and by undo, redo and the saves, which close
    // the pending step themselves: concurrent operations never log into, or cut, one another's step. The
    // summaries other operations take meanwhile leave the open step alone. Taken before the document lock,
    // never inside it.
    std::mutex& step_road() const { return shared_->step_road; }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tolvix::store
