// vprinter::CustomSerial: what the virtual Custom printers on a serial line share (the mPlus2
// and the KPM54): the identification answers, a status answer that can be replaced, and the
// Custom commands the standard decoder does not know.
//
// Wire behaviour:
//   - GS I 1 (1D 49 01): answers the model byte; GS I 3 (1D 49 03): the four firmware bytes.
//   - The model's status request answers statusLocked(), or the bytes set with
//     setStatusAnswer() (any length, any content: what a test wants the driver to read).
//   - GS * x y d...: defines a raster of x * 8 by y * 8 dots, sent column by column (each
//     column y bytes, top first); GS / n prints it as a Raster item named "GS /".
//   - GS U (1D 55), GS F6 (1D F6) and GS F7 a b (1D F7 a b) are Command items of their names.
//   - With escV, ESC v (1B 76) is the two-byte Command item "ESC v" (the mPlus2's status
//     request), not the standard three-byte ESC v n.
//   - Both models read no faster than their serial line (PrinterOptions::baud, set by each
//     model's options to its speed; 0 for a test that wants speed).
//
// Threads and locks: those of vprinter::VirtualPrinter.
#pragma once

#include <optional>

#include "vprinter/VirtualPrinter.h"

namespace vprinter {

struct CustomSerialOptions : PrinterOptions {
    unsigned char modelId = 0x00;           // answer to GS I 1
    Bytes firmware{0x01, 0x02, 0x0A, 0xFF}; // answer to GS I 3
};

class CustomSerial : public VirtualPrinter {
public:
    // Knobs (take effect with the next request).
    void setModelId(unsigned char id);
    void setFirmware(const Bytes& firmware);
    // Every status request is answered with `answer` while set; none: the model's own answer.
    void setStatusAnswer(std::optional<Bytes> answer);

protected:
    // The model's constructor calls start() last.
    CustomSerial(PtyPair& pty, const CustomSerialOptions& options, bool escV);
    CustomSerial(int fd, Ownership ownership, const CustomSerialOptions& options, bool escV);

    // Answers GS I; true when `item` was an identification request.
    bool identifyLocked(const Printed& item);
    // Queues the answer to a status request.
    void answerStatusLocked();

private:
    unsigned char mModelId;             // mutex()
    Bytes mFirmware;                    // mutex()
    std::optional<Bytes> mStatusAnswer; // mutex()
};

} // namespace vprinter
