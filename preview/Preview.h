// preview::Preview: draws what a virtual printer printed as pictures of its tickets.
//
// Items (escpos::Printed, from the ESC/POS decoder) are laid on paper of the model's width,
// top to bottom in the order they were printed, so the picture shows the paper as it leaves the
// printer: the first line printed is at the top. A ticket ends at each cut.
//
// Upside-down printing (ESC { 1): a line, image band or barcode printed upside down is drawn
// turned by 180 degrees within the printing area, as the printer does. Nothing else is turned:
// a ticket printed entirely upside down (the TL60 driver's default, which also sends its lines
// and bands last first) therefore looks exactly as the physical paper does when it comes out, and
// reads correctly once the whole picture is turned by 180 degrees, as a person turns the ticket.
//
// What is drawn:
//   - Text: each byte converted from the code table in force for it (ESC t, also inside a
//     line, through the model's table of CCSIDs) to Unicode with ICU, drawn in the font's cell (A
//     or B) from a monospace font, bold, underlined, magnified (GS !), with right-side spacing (ESC
//     SP), aligned (ESC a) within the printing area (GS L left margin, GS W width). A line takes
//     the line spacing (ESC 3 / ESC 2) or the characters' height if taller; the characters sit at
//     its top.
//   - Raster images (ESC *, GS v 0; the drivers' QR codes too) dot for dot, aligned like text;
//     single-density modes are drawn twice as wide. They take exactly their height.
//   - Barcodes (GS k) as bars of the module width (GS w) and height (GS h), with the human
//     readable text (GS H, GS f) above and/or below, drawn with libzint's encoding.
//   - Feeds (ESC d n): n times the line spacing of blank paper.
// Cuts with nothing printed since the last cut make no ticket.
//
// Not thread-safe: one owner.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "escpos/Printed.h"
#include "preview/Bitmap.h"
#include "preview/Glyphs.h"
#include "preview/PaperModel.h"

namespace preview {

using escpos::Bytes;
using escpos::Printed;
using escpos::TextStyle;

// The longest ticket a picture is made of: 5 m of paper at 8 dots per mm.
constexpr int MaxTicketDots = 5000 * 8;
// The text of the std::length_error a longer ticket gives.
extern const char* const TicketTooLong;

// The tickets one below the other, with a gap of `gap` dots of paper between two; empty when
// there are none. Every ticket has the model's paper width.
Bitmap stacked(const std::vector<Bitmap>& tickets, int gap = 24);

class Preview {
public:
    // Loads the fonts (Glyphs' defaults). Throws std::runtime_error when they cannot be loaded.
    explicit Preview(const PaperModel& model);
    ~Preview();

    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // Adds items in order; returns the tickets their cuts completed.
    std::vector<Bitmap> add(const std::vector<Printed>& items);
    // Adds one item; true when it was a cut that completed a ticket (see takeTicket()).
    bool add(const Printed& item);
    // The ticket the last cut completed (empty if none); hands it over.
    Bitmap takeTicket();

    // Tickets longer than `dots` are refused: the strip that would pass the limit throws
    // std::length_error (TicketTooLong's text) and the ticket being printed is dropped. 0: no
    // limit (the default).
    void setMaxHeight(int dots) { mMaxHeight = dots; }

    // True when something was printed since the last cut.
    bool pending() const { return mPrinted; }
    // The ticket printed since the last cut, ended as if cut now; empty when nothing was printed.
    Bitmap finish();

private:
    int areaWidth() const;
    void appendStrip(const Bitmap& area, bool upsideDown);
    Bitmap text(const Printed& item);
    Bitmap raster(const Printed& item) const;
    Bitmap barcode(const Printed& item);
    Bitmap hriLine(const std::string& text, int font, int width);
    char32_t toUnicode(unsigned char byte, int codeTable);
    int alignedX(TextStyle::Align align, int contentWidth, int areaWidth) const;

    const PaperModel& mModel;
    std::unique_ptr<Glyphs> mGlyphs;
    std::map<unsigned long, void*> mConverters; // CCSID -> UConverter*, owned

    // Paper state, as ESC @ leaves it and the commands change it.
    int mLeftMargin = 0;  // GS L
    int mArea = -1;       // GS W; -1: the rest of the paper
    int mLineSpacing = 0; // ESC 3 / ESC 2

    Bitmap mTicket;        // the ticket being printed (paper width)
    bool mPrinted = false; // mTicket has something printed
    Bitmap mDone;          // the last ticket a cut completed
    int mMaxHeight = 0;    // setMaxHeight
};

} // namespace preview
