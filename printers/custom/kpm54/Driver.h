// Custom::KPM54::Driver: the Custom KPM54 on a serial line (6-byte polled status, margins after
// every style, two-command cut).
#pragma once

#include <string>
#include <vector>

#include "printers/custom/SerialDriver.h"
#include "printers/custom/kpm54/Config.h"

namespace zelvo::PrinterManager::Printers::Custom::KPM54 {

// Serial access, identification, status polling and transmit are SerialDriver's; this class
// adds the status frame, the margins, its defaults, reset and cut. Text, images, QR codes and
// barcodes are the ESC/POS base's.
class Driver : public SerialDriver {
public:
    // Opens `path` at 38400 baud, identifies the printer (the firmware; a printer that does not
    // answer within a second keeps an unknown firmware), then this class's defaults, the stored
    // configuration and the margins. Throws std::invalid_argument "mSerialPort.open(<path>)
    // failed: <error>." when the port cannot be opened.
    explicit Driver(std::string path);
    ~Driver() override;

    // ESC @, transmitted; the current style is not changed.
    void reset() override;
    // The base's defaults, the margins, ESC t <code table>, then GS F7 00 DF; five
    // transmissions.
    void setDefaults() override;
    // "KPM54", whatever the printer answered.
    std::string getModel() const override;
    // The base's setStyle, then the margins and ESC x 01 (sent also for an unchanged style).
    void setStyle(const Types::Style& style) override;
    // GS F6, then ESC i, each transmitted, whatever `full` says.
    void cut(bool full) override;

protected:
    CodeTableConfig& config() override;
    // The 6-byte frame 10 xx b2 b3 b4 b5; another size or first byte is rejected (inactive).
    void decodeStatus(const std::vector<unsigned char>& answer) override;

private:
    // GS I 1 (answer read and dropped) and GS I 3.
    void readStaticInfo();
    // Left margin 80 dots and printing area 414 dots, transmitted.
    void increaseMargins();

    Config mConfig; // the "printer" settings
};

} // namespace zelvo::PrinterManager::Printers::Custom::KPM54
