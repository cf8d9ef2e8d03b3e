// escpos::Decoder: turns an ESC/POS byte stream into printed items.
//
// Knows the length of every command the voltrin drivers send (the ESC/POS base driver
// and the Custom TL60 driver) and of the other common ESC/POS commands, so it never
// desynchronises. Incremental: feed() takes the bytes as they arrive, split anywhere; a command
// cut in two is kept until its remaining bytes come.
//
// Rules:
//   - Bytes that are not part of a command collect into a text line; LF (0A) ends the line and
//     yields a Text item (an empty line too). HT and bytes >= 0x20 are text. CR (0D) is a
//     Command item "CR" and does not end the line; NUL (00) outside a command is ignored.
//     Any other control byte (01..1F except ESC, FS, GS, DLE, LF, CR, HT) is an Unknown item.
//   - A code table command inside a text line does not end it: the line's `tables` keep the
//     table of every byte.
//   - A raster, barcode, feed or cut that arrives while a line is pending first emits the
//     pending line as a Text item with lineFeed false. Style and other commands do not: a
//     line's style is the one in force when its first byte arrived.
//   - GS k m with m >= 65 (length-prefixed form): the base driver appends one 00 after the
//     data; a single 00 directly after such a barcode is swallowed. GS k m with m <= 6
//     (NUL-terminated form, which is also what a driver's unknown type m = 0 produces): the data
//     runs to the 00, so with m = 0 the base driver's length byte is the first data byte.
//   - An unknown sequence after ESC, GS, FS or DLE is an Unknown item holding the prefix and the
//     one byte after it; both are skipped and decoding goes on with the next byte.
//
// Threads: none. Not thread-safe; one owner (a virtual printer's thread, a raw connection).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "escpos/Printed.h"

namespace escpos {

class Decoder {
public:
    // A model's own commands, tried before the standard table wherever a new unit begins (also
    // inside a text line). Called with the undecoded bytes from that point on; returns how many
    // bytes its command used (after appending its items to `out`), 0 when the bytes there are
    // not one of its commands, or NeedMore when its command has begun but is not complete yet.
    // Items it appends get the style in force; it must not append Text items. A Style item
    // named "ESC t" (a model's own code table command) sets the code table to its value.
    using Extension = std::function<std::size_t(const unsigned char* data, std::size_t size,
                                                std::vector<Printed>& out)>;
    static constexpr std::size_t NeedMore = static_cast<std::size_t>(-1);

    // Bounds for a stream from outside (all off by default, as the virtual printers read the
    // drivers' bytes whole).
    struct Limits {
        // A command declaring more bytes than this (an image, a QR code's data, ...) gives a
        // Refused item, and its bytes are skipped as they arrive instead of being kept; 0: none.
        std::size_t maxCommand = 0;
        // A text line reaching this many bytes is ended there (Text, lineFeed false); 0: none.
        std::size_t maxLine = 0;
        // After an unknown sequence after ESC, GS, FS or DLE (whose length is not known), the
        // rest of its line is dropped, its LF included.
        bool unknownDropsLine = false;
    };

    Decoder() = default;
    explicit Decoder(Extension extension) : mExtension(std::move(extension)) {}

    // A Command item named `name` made of `data[0..size)`, with `value` when it is >= 0: the usual
    // shape of an extension's items.
    static Printed commandItem(std::string name, const unsigned char* data, std::size_t size,
                               long value = -1);

    // Decodes as much as the bytes so far allow and returns the items completed by this call,
    // in order. Bytes of an incomplete command (or a text line without its LF) are kept.
    std::vector<Printed> feed(const unsigned char* data, std::size_t size);
    std::vector<Printed> feed(const Bytes& data) { return feed(data.data(), data.size()); }

    // Ends a pending text line without LF (Text item, lineFeed false) and returns it; an
    // incomplete command stays pending. Empty when nothing was pending.
    std::vector<Printed> flush();

    // Applies to the bytes fed from now on; reset() keeps them.
    void setLimits(const Limits& limits) { mLimits = limits; }

    // True when no command is half received or being skipped and no text line is pending.
    bool idle() const { return mPending.empty() && mLine.empty() && mSkip == 0 && !mDropLine; }
    // The bytes kept for an incomplete command.
    const Bytes& pending() const { return mPending; }
    // The style in force now.
    const TextStyle& style() const { return mStyle; }

    // Back to the power-on state: default style, nothing pending (the extension stays).
    void reset();

private:
    // Tries to decode one unit at mPending[pos]; returns the bytes it used, or 0 when more
    // bytes are needed.
    std::size_t decodeAt(std::size_t pos, std::vector<Printed>& out);
    void flushLine(std::vector<Printed>& out, bool lineFeed);

    Extension mExtension; // a model's own commands, may be empty
    Limits mLimits;
    std::size_t mSkip = 0;    // bytes of a refused command still to come
    bool mDropLine = false;   // dropping the rest of a line after an unknown sequence
    Bytes mPending;           // received, not decoded yet
    Bytes mLine;              // the text line being collected (raw bytes)
    TextStyle mLineStyle;     // style when mLine got its first byte
    TextStyle mStyle;         // style in force
    bool mSwallowNul = false; // a length-prefixed barcode just ended
    int mHri = 0;
    int mHriFont = 0;
    int mBarcodeHeight = 162;
    int mBarcodeModule = 3;
    // The code table in force for each byte of mLine.
    std::vector<int> mLineTables;
};

} // namespace escpos
