// Printers::LinePacing: the calling thread's switch.
#include "printers/LinePacing.h"

namespace zelvo::PrinterManager::Printers {

namespace {
thread_local bool paced = true;
} // namespace

bool linePacing() {
    return paced;
}

UnpacedScope::UnpacedScope() : mOuter(paced) {
    paced = false;
}

UnpacedScope::~UnpacedScope() {
    paced = mOuter;
}

} // namespace zelvo::PrinterManager::Printers
