// vprinter::CustomSerial: the virtual Custom printers on a serial line, the mPlus2 (PLUSII,
// mPLUS2/PLUS2, PLUS4) and the KPM54: one implementation, one row of data per model (its model
// byte, its line speed, its status request and its status answer).
//
//     vprinter::PtyPair pty;
//     vprinter::Mplus2 printer(pty);                // 115200 baud unless options.baud says
//     Printers::Custom::mPlus2::Driver driver(pty.path());
//     printer.setPaperOut(true);                    // the next ESC v answers 0C
//
// Wire behaviour:
//   - GS I 1 (1D 49 01): answers the model byte; GS I 3 (1D 49 03): the four firmware bytes.
//   - The model's status request answers its status, or the bytes set with setStatusAnswer()
//     (any length, any content: what a test wants the driver to read).
//       mPlus2: ESC v (1B 76, the two-byte Command item "ESC v", not the standard three-byte
//         ESC v n) answers one byte: 0C while paper is out, else 00. Model byte 9F (an mPLUS2;
//         FF a PLUS4).
//       KPM54: DLE EOT 14 answers the 6-byte status 10 0F b2 00 b4 b5 with b2: 01 out of paper,
//         04 paper near end; b4: 01 head (cover) open; b5: 01 autocutter error. Model byte 54.
//         GS F6 then ESC i is its cut.
//   - GS * x y d...: defines a raster of x * 8 by y * 8 dots, sent column by column (each
//     column y bytes, top first); GS / n prints it as a Raster item named "GS /".
//   - GS U (1D 55), GS F6 (1D F6) and GS F7 a b (1D F7 a b) are Command items of their names.
//   - Both models read no faster than their serial line (PrinterOptions::baud, set from the
//     model's row: 115200 the mPlus2, 38400 the KPM54; 0 for a test that wants speed).
//
// Threads and locks: those of vprinter::VirtualPrinter.
#pragma once

#include <optional>

#include "vprinter/VirtualPrinter.h"

namespace vprinter {

// What tells the serial Custom models apart.
struct CustomSerialRow {
    unsigned char modelId; // default answer to GS I 1
    unsigned long baud;    // default line speed
    bool escV;             // the status request is the two-byte ESC v (else DLE EOT 14)
    const char* dialect;   // the decoder's row (escpos/Dialect.h)
    Bytes (*status)(const VirtualPrinter::Knobs& knobs); // the answer to it
};
extern const CustomSerialRow Mplus2Row;
extern const CustomSerialRow Kpm54Row;

struct CustomSerialOptions : PrinterOptions {
    // The model's defaults.
    explicit CustomSerialOptions(const CustomSerialRow& model)
        : row(&model), modelId(model.modelId) {
        baud = model.baud;
    }
    const CustomSerialRow* row;             // never null
    unsigned char modelId;                  // answer to GS I 1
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
    // The model's constructor (CustomSerialModel) calls start() last.
    CustomSerial(int fd, Ownership ownership, const CustomSerialOptions& options);
    CustomSerial(PtyPair& pty, const CustomSerialOptions& options);

    void handleLocked(const Printed& item, Clock::time_point now) override;
    Bytes statusLocked() const override;

private:
    const CustomSerialRow& mRow;
    unsigned char mModelId;             // mutex()
    Bytes mFirmware;                    // mutex()
    std::optional<Bytes> mStatusAnswer; // mutex()
};

// A model of the family by its row, under its own name (Mplus2, Kpm54), with its defaults.
template <const CustomSerialRow& Row> struct CustomSerialOptionsOf : CustomSerialOptions {
    CustomSerialOptionsOf() : CustomSerialOptions(Row) {}
};
template <const CustomSerialRow& Row> class CustomSerialModel final : public CustomSerial {
public:
    using Options = CustomSerialOptionsOf<Row>;
    // Works on `fd` (set to non-blocking); see vprinter::VirtualPrinter for the ownership.
    explicit CustomSerialModel(int fd, Ownership ownership = Ownership::Borrowed,
                               Options options = {})
        : CustomSerial(fd, ownership, options) {
        start();
    }
    // Takes the master over from `pty`, Owned.
    explicit CustomSerialModel(PtyPair& pty, Options options = {}) : CustomSerial(pty, options) {
        start();
    }
    // unplug(): first, so that no hook runs once the object is going.
    ~CustomSerialModel() override { unplug(); }
};

} // namespace vprinter
