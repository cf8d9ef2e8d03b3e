// voltrin-vprinter: a virtual receipt printer on a pseudo-terminal, with ticket previews.
//
//   voltrin-vprinter [--model tl60] [--link PATH] [--control PATH] [--out DIR] [--trace]
//                    [--baud N]
//
// Starts the model's virtual printer on a new pseudo-terminal, links it at PATH (default
// /tmp/voltrin-vprinter) for a driver or the daemon to open, and runs until SIGINT or SIGTERM.
// Every ticket it cuts is written to DIR as ticket-NNNN.png (and the uncut rest at exit).
// Commands, one per line, written to the control FIFO (default PATH.ctl):
//   paper-out on|off   near-end on|off   cover on|off   mute on|off   unplug   plug
//   KNOB on|off (any other knob of the model, e.g. cutter-error; see VirtualPrinter::setKnob)
// Output, one flushed line each: "Printer device: PATH", "Control: FIFO", "Ticket: FILE",
// "Command: ...", "Unplugged", "Plugged in: PATH -> /dev/pts/N", and with --trace the printer's
// "<< item" / ">> message" lines. With --baud N the printer reads no faster than a serial line
// of N baud and "Link: ..." reports how busy the line was in each burst (see Throttle.h).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vprinter/PtyPair.h"
#include "vprinter/tool/Control.h"
#include "vprinter/Models.h"
#include "vprinter/tool/Throttle.h"
#include "vprinter/tool/TicketFiles.h"

namespace {

using namespace vprinter;
using namespace vprinter::tool;

constexpr int PollMs = 20; // how soon printed items become tickets

// Lines to stdout, flushed, from any thread.
void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void complain(const std::string& line) {
    std::fputs(("voltrin-vprinter: " + line + "\n").c_str(), stderr);
}

// Items handed from the printer thread to the main thread.
class ItemQueue {
public:
    void push(const Printed& item) {
        std::lock_guard<std::mutex> lock(mMutex);
        mItems.push_back(item);
    }
    std::vector<Printed> take() {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::exchange(mItems, {});
    }

private:
    std::mutex mMutex; // guards mItems; taken alone, never with another lock
    std::vector<Printed> mItems;
};

// The printer at the link: a pseudo-terminal and the model running on it, or nothing while
// unplugged. The knob states survive an unplug and apply to the printer plugged in next.
class Socket {
public:
    // `baud` 0: the printer reads the link directly; else through a Throttle.
    Socket(const Model& model, std::string link, PrinterHooks hooks, unsigned long baud)
        : mModel(model), mLink(std::move(link)), mHooks(std::move(hooks)), mBaud(baud) {}
    ~Socket() { unplug(); }

    bool plugged() const { return mPrinter != nullptr; }

    // New pseudo-terminal linked at the link path, new printer on it; its slave's name.
    std::string plug() {
        auto pty = std::make_unique<PtyPair>();
        pty->linkAt(mLink);
        if (mBaud != 0) {
            // The printer runs on a pseudo-terminal of its own, fed through the throttle.
            auto inner = std::make_unique<PtyPair>();
            mPrinter = mModel.start(*inner, mHooks);
            mPrinter->setBaud(0); // the throttle sets the pace; a second one would lag behind it
            mThrottle = std::make_unique<Throttle>(pty->masterFd(), inner->path(), mBaud, say);
            mInnerPty = std::move(inner);
        } else {
            mPrinter = mModel.start(*pty, mHooks);
        }
        mPty = std::move(pty);
        mPrinter->setPaperOut(mPaperOut);
        mPrinter->setPaperNearEnd(mNearEnd);
        mPrinter->setCoverOpen(mCover);
        mPrinter->setMute(mMute);
        for (const auto& [name, on] : mKnobs)
            mPrinter->setKnob(name, on);
        return mPty->path();
    }
    // Stops the printer and closes the pseudo-terminal; the link goes away with it.
    void unplug() {
        mThrottle.reset();
        if (mPrinter)
            mPrinter->unplug();
        mPrinter.reset();
        mInnerPty.reset();
        mPty.reset();
    }

    // False when the printer has no such knob.
    bool apply(const ControlCommand& command) {
        using Kind = ControlCommand::Kind;
        switch (command.kind) {
        case Kind::PaperOut:
            mPaperOut = command.on;
            if (mPrinter)
                mPrinter->setPaperOut(command.on);
            break;
        case Kind::NearEnd:
            mNearEnd = command.on;
            if (mPrinter)
                mPrinter->setPaperNearEnd(command.on);
            break;
        case Kind::Cover:
            mCover = command.on;
            if (mPrinter)
                mPrinter->setCoverOpen(command.on);
            break;
        case Kind::Mute:
            mMute = command.on;
            if (mPrinter)
                mPrinter->setMute(command.on);
            break;
        case Kind::Knob:
            if (mPrinter && !mPrinter->setKnob(command.name, command.on))
                return false;
            mKnobs[command.name] = command.on;
            break;
        default:
            break;
        }
        return true;
    }
    void clearHistory() {
        if (mPrinter)
            mPrinter->clear();
    }

private:
    const Model& mModel;
    const std::string mLink;
    const PrinterHooks mHooks;
    const unsigned long mBaud;
    std::unique_ptr<PtyPair> mPty;      // destroyed after the printer has let go of it
    std::unique_ptr<PtyPair> mInnerPty; // the printer's own end behind the throttle
    std::unique_ptr<Throttle> mThrottle;
    std::unique_ptr<VirtualPrinter> mPrinter;
    bool mPaperOut = false, mNearEnd = false, mCover = false, mMute = false;
    std::map<std::string, bool> mKnobs; // other knobs by name, set again on the next plug
};

int run(const Model& model, const std::string& link, const std::string& control,
        const std::string& out, bool trace, unsigned long baud) {
    // SIGINT and SIGTERM arrive through a descriptor; blocked before any thread starts, so every
    // thread inherits the mask and none is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        complain("cannot receive signals");
        return 1;
    }

    std::unique_ptr<TicketFiles> tickets;
    try {
        tickets = std::make_unique<TicketFiles>(out, *model.paper);
    } catch (const std::exception& e) {
        complain(std::string("no ticket previews: ") + e.what());
    }

    ItemQueue queue;
    PrinterHooks hooks;
    if (trace)
        hooks.trace = [](const std::string& line) { say(line); };
    hooks.onPrinted = [&queue](const Printed& item) { queue.push(item); };

    std::unique_ptr<ControlFifo> fifo;
    Socket socket(model, link, hooks, baud);
    try {
        fifo = std::make_unique<ControlFifo>(control);
        socket.plug();
    } catch (const std::exception& e) {
        complain(e.what());
        close(signals);
        return 1;
    }
    say("Printer device: " + link);
    say("Control: " + control);

    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {fifo->fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, PollMs);
        if (ready > 0 && (fds[0].revents & POLLIN))
            break;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            for (const auto& line : fifo->readLines()) {
                std::string error;
                const auto command = ControlCommand::parse(line, error);
                if (!command) {
                    if (!error.empty())
                        complain(error);
                    continue;
                }
                say("Command: " + command->describe());
                if (command->kind == ControlCommand::Kind::Unplug) {
                    if (socket.plugged()) {
                        socket.unplug();
                        say("Unplugged");
                    }
                } else if (command->kind == ControlCommand::Kind::Plug) {
                    if (!socket.plugged()) {
                        try {
                            say("Plugged in: " + link + " -> " + socket.plug());
                        } catch (const std::exception& e) {
                            complain(std::string("cannot plug in: ") + e.what());
                        }
                    }
                } else if (!socket.apply(*command)) {
                    complain("the " + std::string(model.name) + " has no knob \"" + command->name +
                             "\"");
                }
            }
        }
        bool cut = false;
        for (const auto& item : queue.take()) {
            cut = cut || item.kind == Printed::Kind::Cut;
            if (!tickets)
                continue;
            try {
                if (auto path = tickets->add(item))
                    say("Ticket: " + *path);
            } catch (const std::exception& e) {
                complain(e.what());
            }
        }
        if (cut) // the printer's own history is not needed past a ticket: keep memory bounded
            socket.clearHistory();
    }

    socket.unplug(); // the printer thread has stopped: everything it printed is queued
    if (tickets) {
        try {
            for (const auto& item : queue.take())
                if (auto path = tickets->add(item))
                    say("Ticket: " + *path);
            if (auto path = tickets->finish())
                say("Ticket: " + *path);
        } catch (const std::exception& e) {
            complain(e.what());
        }
    }
    close(signals);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"voltrin-vprinter: a virtual receipt printer on a pseudo-terminal, with ticket "
                 "previews"};
    std::string modelName = "tl60";
    std::string link = "/tmp/voltrin-vprinter";
    std::string control;
    std::string out = ".";
    bool trace = false;
    unsigned long baud = 0;
    std::string names;
    for (const auto& model : vprinter::models())
        names += std::string(names.empty() ? "" : ", ") + model.name;
    app.add_option("--model,-m", modelName, "printer model (" + names + ")")->capture_default_str();
    app.add_option("--link", link, "symbolic link to the printer's device")->capture_default_str();
    app.add_option("--control", control, "control FIFO (default: the link's path + .ctl)");
    app.add_option("--out", out, "directory for ticket pictures")->capture_default_str();
    app.add_flag("--trace", trace, "print every command the printer receives and every answer");
    app.add_option("--baud", baud,
                   "read the link no faster than a serial line of this many baud (8N1); 0: "
                   "unthrottled")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const auto* model = vprinter::findModel(modelName);
    if (!model) {
        complain("unknown model \"" + modelName + "\" (known: " + names + ")");
        return 2;
    }
    if (control.empty())
        control = link + ".ctl";
    return run(*model, link, control, out, trace, baud);
}
