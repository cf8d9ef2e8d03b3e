// vprinter::Sanei: the virtual Sanei's commands, answers and status blocks.
#include "vprinter/Sanei.h"

#include "vprinter/Printed.h"

namespace vprinter {

namespace {

// Both models answer alike but for the model text.
Sanei::Options saneiOptions(const char* model) {
    Sanei::Options options;
    options.model = model;
    options.firmware = "1.03";
    options.manufacturer = "SANEI";
    return options;
}

} // namespace

Sanei::Options Sanei::sk1311() {
    return saneiOptions("SK1-311");
}

Sanei::Options Sanei::sk1211() {
    return saneiOptions("SK1-211");
}

Sanei::Sanei(PtyPair& pty, Options options)
    : PrinterModel(pty, options), mOptions(std::move(options)) {
    // The printer thread uses mDecoder without the mutex, so the dialect is set before start()
    // launches that thread.
    setDialect("sanei");
    start();
}

Sanei::Sanei(int fd, Ownership ownership, Options options)
    : PrinterModel(fd, ownership, options), mOptions(std::move(options)) {
    setDialect("sanei");
    start();
}

Sanei::~Sanei() {
    // unplug() joins the printer thread while this object's hooks still exist. The base destructor
    // aborts if the thread is still running when it is reached.
    unplug();
}

void Sanei::setMarkJam(bool on) {
    // setFlag wakes the printer thread, so with automatic status on, tickLocked sends the changed
    // block at once.
    setFlag(mMarkJam, on);
}

bool Sanei::setModelKnob(const std::string& name, bool on) {
    // Only mark-jam is known here. Any other name returns false, which setKnob passes back as an
    // unknown knob.
    if (name != "mark-jam")
        return false;
    setMarkJam(on);
    return true;
}

Sanei::Block Sanei::blockLocked() const {
    const Knobs& knobs = knobsLocked();
    // The block is built from the knobs on each call, starting from all zeros with one bit per
    // condition. For example, cover open with paper out gives 20 00 02 00.
    Block b{};
    if (knobs.coverOpen)
        b[0] |= 0x20;
    if (knobs.cutterError)
        b[1] |= 0x08;
    if (knobs.paperOut)
        b[2] |= 0x02;
    if (knobs.nearEnd)
        b[2] |= 0x08;
    if (mMarkJam)
        b[3] |= 0x04;
    return b;
}

Bytes Sanei::statusLocked() const {
    const Block b = blockLocked();
    return Bytes(b.begin(), b.end());
}

Sanei::Block Sanei::statusBlock() const {
    std::lock_guard<std::mutex> lock(mutex());
    return blockLocked();
}

bool Sanei::autoStatus() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mAutoStatus;
}

void Sanei::sendBlockLocked() {
    // The block is remembered so that tickLocked sends again only when the content differs.
    mLastBlock = blockLocked();
    mLastBlockValid = true;
    sendLocked("status", Bytes(mLastBlock.begin(), mLastBlock.end()));
}

void Sanei::answerLocked(const char* what, Bytes framing, const std::string& text) {
    // framing is a copy that gets extended. For example, model SK1-311 gives 5F 01, the seven text
    // bytes, then a closing 00.
    framing.insert(framing.end(), text.begin(), text.end());
    framing.push_back(0x00);
    sendLocked(what, std::move(framing));
}

void Sanei::handleLocked(const Printed& item, Clock::time_point) {
    if (item.kind != Printed::Kind::Command)
        return;
    if (item.name == "ESC @") {
        // Automatic status is left as it is here; only the cutter error is reset.
        clearCutterErrorLocked();
    } else if (item.name == "ESC s" && item.value == 0x02) {
        answerLocked("model", {0x5F, 0x01}, mOptions.model);
    } else if (item.name == "ESC s" && item.value == 0x03) {
        answerLocked("firmware", {0x5F, 0x02}, mOptions.firmware);
    } else if (item.name == "GS I" && item.value == 0x42) {
        answerLocked("manufacturer", {0x5F}, mOptions.manufacturer);
    } else if (item.name == "GS a") {
        // Any nonzero n turns automatic status on and sends a block even if it equals the last
        // one. 00 turns it off and sends nothing.
        mAutoStatus = item.value != 0;
        if (mAutoStatus)
            sendBlockLocked();
    }
}

void Sanei::tickLocked(Clock::time_point) {
    // While muted or off, mLastBlock keeps the block last sent, so after unmuting a block goes out
    // only if the content changed since then.
    if (knobsLocked().mute || !mAutoStatus)
        return;
    if (!mLastBlockValid || blockLocked() != mLastBlock)
        sendBlockLocked();
}

} // namespace vprinter
