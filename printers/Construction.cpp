// Construction: the per-thread flag a driver's constructor consults.
#include "printers/Construction.h"

namespace zelvo::PrinterManager::Printers {

namespace {

// The flag of the construction under way on this thread, if any.
thread_local const std::atomic<bool>* tCancelled = nullptr;

} // namespace

bool constructionCancelled() {
    return tCancelled != nullptr && tCancelled->load();
}

ConstructionScope::ConstructionScope(const std::atomic<bool>& cancelled) {
    tCancelled = &cancelled;
}

ConstructionScope::~ConstructionScope() {
    tCancelled = nullptr;
}

} // namespace zelvo::PrinterManager::Printers
