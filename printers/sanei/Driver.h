// Sanei::Driver: the Sanei SK printers (automatic status blocks, identification requests,
// code table command, bold-narrowed lines, raster bands ended by 1D 2F 01). One implementation;
// each model (SK1311, SK1211) is a row of Model data.
#pragma once

#include <chrono>
#include <string>

#include "printers/CodePage.h"
#include "printers/sanei/Config.h"
#include "printers/sii/LinkedDriver.h"

namespace zelvo::PrinterManager::Printers::Sanei {

// What tells the Sanei models apart.
struct Model {
    const char* tag;              // prefix of every message, "[SANEI::SK1311::Driver] "
    const char* configTag;        // prefix of the settings' messages
    unsigned long width;          // printable width in dots with bold off, and the band limit
    unsigned long boldWidthFontA; // ... with bold on and font A
    unsigned long boldWidthOther; // ... with bold on and any other font
    const CodeTableMap* codeTables;
};

// The printer sends a 4-byte status block whenever its state changes (once GS a 0F switched that
// on); the link (see SII::LinkedDriver for the device, the reader and the threads) turns each
// into a Types::Status and the waits listen for them.
class Driver : public SII::LinkedDriver {
public:
    // How long construction waits for each identification answer (50 s). A test seam: tests of
    // silent printers shorten it. Process-wide.
    static void setIdentificationTimeout(std::chrono::milliseconds timeout);

    // Drops the transmit buffer, then the defaults, the stored configuration, the style's width
    // rule and automatic status on (GS a 0F). The device itself is not reset.
    void reset() override;
    nlohmann::json getConfig() override;
    // Merges the section, then sends ESC { r, the code table command and ESC M f.
    void setConfig(nlohmann::json config) override;

    // The base's, then the printable width: narrower while bold is on.
    void setStyle(const Types::Style& style) override;
    // ESC i (full) or ESC m (partial), then waits for the print run to end and for an error; an
    // autocutter error gets one reset and one GS V cut. Throws std::runtime_error "ERROR: 0x..."
    // when an error remains.
    void cut(bool full) override;
    void printUtf8Line(const std::string& text) override;
    // The base's bands (each ended by 1D 2F 01, at most the model's width), then one empty line.
    void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height) override;
    // Writes the buffer. On failure throws std::runtime_error and keeps the bytes not written
    // yet, which go out first with the next transmit.
    void transmit() override;

protected:
    // Opens `path` through the SII layer (throws std::runtime_error when it cannot), starts
    // the reader, asks for the model, firmware and manufacturer texts (each answer awaited up to
    // the identification time-out; a missing one throws std::runtime_error, as does losing the
    // printer meanwhile) and runs the reset sequence. `model` is static data.
    Driver(std::string path, const Model& model);

    // 12 4B 00 00 n B8 07 00 00.
    void selectCodeTable(unsigned char table) override;
    void endImageBand() override;
    unsigned long imageBandLimit() const override;

private:
    // Test and fuzzing access: the link without its reader, the identification requests.
    friend struct DriverTestAccess;

    // The answer to `request` without `leading` bytes in front and one at the end; throws
    // std::runtime_error `failure` without an answer.
    std::string identify(const Bytes& request, size_t leading, const char* failure);

    const Model& mModel; // static data
    Config mConfig;      // caller's thread only
};

} // namespace zelvo::PrinterManager::Printers::Sanei
