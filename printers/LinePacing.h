// Printers::LinePacing: whether a driver waits out the time its bytes take on a slow line.
//
// A serial driver returns from a transmission only once its bytes have crossed the line at the
// line's speed, so that the printer has them all before anything that depends on them. A
// device that is no line (a preview's pseudo-terminal, whose peer reads at memory speed) needs
// no such wait: the thread that drives it says so for the scope of its calls.
#pragma once

namespace zelvo::PrinterManager::Printers {

// True unless the calling thread is inside an UnpacedScope.
bool linePacing();

// For its lifetime the calling thread's transmissions are not paced. Scopes nest.
class UnpacedScope {
public:
    UnpacedScope();
    ~UnpacedScope();
    UnpacedScope(const UnpacedScope&) = delete;
    UnpacedScope& operator=(const UnpacedScope&) = delete;

private:
    bool mOuter;
};

} // namespace zelvo::PrinterManager::Printers
