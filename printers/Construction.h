// Construction: tells a driver's constructor that the driver it is building is no longer wanted.
#pragma once

#include <atomic>

namespace zelvo::PrinterManager::Printers {

// Whether the construction running on the calling thread has been given up (the daemon is
// stopping). A constructor that waits for its printer checks it in its waits and gives up too,
// by throwing. Always false on a thread that is not building a driver.
bool constructionCancelled();

// Marks the calling thread as building a driver that is given up once `cancelled` is set. For
// the scope's lifetime; scopes do not nest.
class ConstructionScope {
public:
    explicit ConstructionScope(const std::atomic<bool>& cancelled);
    ~ConstructionScope();
    ConstructionScope(const ConstructionScope&) = delete;
    ConstructionScope& operator=(const ConstructionScope&) = delete;
};

} // namespace zelvo::PrinterManager::Printers
