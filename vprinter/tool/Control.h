// The voltrin-vprinter control channel: a FIFO taking one command per line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vprinter::tool {

// One control command: "paper-out on|off", "near-end on|off", "cover on|off", "mute on|off",
// "unplug", "plug", or any other "NAME on|off", a knob of the printer by name
// (VirtualPrinter::setKnob: "cutter-error", a model's own knobs).
struct ControlCommand {
    enum class Kind { PaperOut, NearEnd, Cover, Mute, Unplug, Plug, Knob };
    Kind kind;
    bool on = false;  // for the switches
    std::string name; // Knob: its name

    // Parses one line (surrounding blanks ignored). Null with `error` set when it is not a
    // command; null with `error` empty for a blank line.
    static std::optional<ControlCommand> parse(const std::string& line, std::string& error);
    // The command as it is written, e.g. "cover on".
    std::string describe() const;
};

// The FIFO at a path, created if missing (and then removed by the destructor). It is held open
// for writing too, so it never reports end of file when a writer goes away.
// Not thread-safe: one owner.
class ControlFifo {
public:
    // Throws std::system_error when the FIFO cannot be made or opened (or the path is not one).
    explicit ControlFifo(const std::string& path);
    ~ControlFifo();
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    // For poll(): readable when lines may have arrived.
    int fd() const { return mRead; }
    // The complete lines read so far (without their LF); a partial line waits for its end.
    std::vector<std::string> readLines();

private:
    std::string mPath;
    bool mCreated = false;
    int mRead = -1;
    int mWrite = -1; // keeps a writer, see above
    std::string mPartial;
};

} // namespace vprinter::tool
