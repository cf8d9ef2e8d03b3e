// The voltrin-vprinter control channel: command parsing and the FIFO.
#include "vprinter/tool/Control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sstream>
#include <system_error>

namespace vprinter::tool {

namespace {

// One control word. Switches need exactly "on" or "off"; the others take no argument.
struct Name {
    const char* word;
    ControlCommand::Kind kind;
    bool isSwitch; // takes "on" or "off"
};

// Built-in words only. Any other word followed by on or off becomes a model knob by name.
constexpr Name Names[] = {
    {"paper-out", ControlCommand::Kind::PaperOut, true},
    {"near-end", ControlCommand::Kind::NearEnd, true},
    {"cover", ControlCommand::Kind::Cover, true},
    {"mute", ControlCommand::Kind::Mute, true},
    {"unplug", ControlCommand::Kind::Unplug, false},
    {"plug", ControlCommand::Kind::Plug, false},
};

} // namespace

std::optional<ControlCommand> ControlCommand::parse(const std::string& line, std::string& error) {
    // A blank line returns nullopt with an empty error, so callers can tell blank input from bad
    // input.
    error.clear();
    std::istringstream in(line);
    std::string word, argument, extra;
    in >> word >> argument >> extra;
    if (word.empty())
        return std::nullopt;
    for (const auto& name : Names) {
        if (word != name.word)
            continue;
        if (!name.isSwitch) {
            // break falls through to the error below; a known word can never become a knob.
            if (!argument.empty())
                break;
            return ControlCommand{name.kind, false, {}};
        }
        if ((argument != "on" && argument != "off") || !extra.empty())
            break;
        return ControlCommand{name.kind, argument == "on", {}};
    }
    // Keeps a known word with a bad argument from passing as a knob, so "cover maybe" or a bare
    // "mute" is an error.
    const bool known = std::any_of(std::begin(Names), std::end(Names),
                                   [&](const Name& name) { return word == name.word; });
    if (!known && (argument == "on" || argument == "off") && extra.empty())
        return ControlCommand{Kind::Knob, argument == "on", word};
    error = "unknown command \"" + line +
            "\" (paper-out|near-end|cover|mute|KNOB on|off, unplug, plug)";
    return std::nullopt;
}

std::string ControlCommand::describe() const {
    if (kind == Kind::Knob)
        return name + (on ? " on" : " off");
    // Finds the table row of this kind; "?" appears only for a kind that is neither Knob nor
    // listed.
    for (const auto& name : Names)
        if (name.kind == kind)
            return name.isSwitch ? std::string(name.word) + (on ? " on" : " off") : name.word;
    return "?";
}

ControlFifo::ControlFifo(const std::string& path) : mPath(path) {
    // An existing FIFO is reused and left in place on destruction; only one made here is unlinked.
    if (mkfifo(path.c_str(), 0622) == 0)
        mCreated = true;
    else if (errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot make the FIFO " + path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        throw std::system_error(ENOTSUP, std::generic_category(), path + " is not a FIFO");
    // The read end is opened first because a non-blocking write open fails with no reader. The
    // write end held here keeps reads from returning end of file when outside writers close.
    mRead = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (mRead >= 0)
        mWrite = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (mRead < 0 || mWrite < 0) {
        // errno is saved before close() and unlink() can change it.
        const int saved = errno;
        if (mRead >= 0)
            close(mRead);
        if (mCreated)
            unlink(path.c_str());
        throw std::system_error(saved, std::generic_category(), "cannot open the FIFO " + path);
    }
}

ControlFifo::~ControlFifo() {
    close(mWrite);
    close(mRead);
    if (mCreated)
        unlink(mPath.c_str());
}

std::vector<std::string> ControlFifo::readLines() {
    char buf[512];
    for (;;) {
        // Drains everything available. The loop ends on EAGAIN, on another error or on 0.
        const ssize_t n = read(mRead, buf, sizeof buf);
        if (n > 0) {
            mPartial.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits off each complete line, dropping a trailing CR so CRLF input works.
    for (std::size_t end; (end = mPartial.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = mPartial.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    // Text after the last newline stays in mPartial for the next call, so a command split across
    // reads is kept.
    mPartial.erase(0, start);
    return lines;
}

} // namespace vprinter::tool
