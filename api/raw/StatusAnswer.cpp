// API::Raw::StatusAnswer: the standard bit layout of the real-time status answers.
//
// A printer without a driver (absent, or not found yet) is offline with an error, as a printer
// that does not answer would be taken to be. A printer stops (goes offline) while its cover is
// open, its paper is out or an error is set, and says why in DLE EOT 2 and 3.
#include "api/raw/StatusAnswer.h"

namespace zelvo::PrinterManager::API::Raw {

namespace {

using Types::Status;

constexpr unsigned char Fixed = 0x12; // bits 1 and 4 of every DLE EOT answer

// DLE EOT 1
constexpr unsigned char DrawerHigh = 0x04, Offline = 0x08;
// DLE EOT 2
constexpr unsigned char CoverOpen = 0x04, FeedButton = 0x08, PaperEndStop = 0x20,
                        ErrorOccurred = 0x40;
// DLE EOT 3
constexpr unsigned char CutterError = 0x08, Unrecoverable = 0x20, AutoRecoverable = 0x40;
// DLE EOT 4
constexpr unsigned char RollNearEnd = 0x0c, RollEnd = 0x60;
// GS r 1
constexpr unsigned char SensorNearEnd = 0x03, SensorEnd = 0x0c;
// GS r 2
constexpr unsigned char DrawerPin = 0x01;

// An error other than paper out, cover open and the cutter: the head, a jam, the presenter.
bool otherError(const std::bitset<32>& bits) {
    return bits.test(Status::BitHead) || bits.test(Status::BitMarkDetectionPaperJam) ||
           bits.test(Status::BitPresenterFeed) || bits.test(Status::BitPresenterPaperJam);
}

} // namespace

bool isStatusRequest(const escpos::Printed& item) {
    return item.name == "DLE EOT" || item.name == "GS r";
}

std::optional<unsigned char> statusAnswer(const escpos::Printed& item, const Status& status) {
    const std::bitset<32> bits = status.toBitset();
    const bool absent = !status.active();
    const bool paperOut = bits.test(Status::BitOutOfPaper);
    const bool nearEnd = bits.test(Status::BitPaperNearEnd);
    const bool cover = bits.test(Status::BitPlatenOpen);
    const bool cutter = bits.test(Status::BitAutocutter);
    const bool other = otherError(bits);
    const bool error = absent || cutter || other;
    const bool offline = absent || paperOut || cover || status.hasError();

    unsigned char answer = 0;
    if (item.name == "DLE EOT") {
        answer = Fixed;
        switch (item.value) {
        case 1:
            answer |= (bits.test(Status::BitDrawerHigh) ? DrawerHigh : 0) | (offline ? Offline : 0);
            break;
        case 2:
            answer |= (cover ? CoverOpen : 0) |
                      (bits.test(Status::BitFeedBySwitch) ? FeedButton : 0) |
                      (paperOut ? PaperEndStop : 0) | (error ? ErrorOccurred : 0);
            break;
        case 3:
            answer |= (cutter ? CutterError : 0);
            if (absent || other)
                answer |= status.hasAutomaticRecovery() ? AutoRecoverable : Unrecoverable;
            break;
        case 4:
            answer |= (nearEnd ? RollNearEnd : 0) | (paperOut ? RollEnd : 0);
            break;
        default:
            return std::nullopt;
        }
    } else if (item.name == "GS r") {
        switch (item.value) {
        case 1:
        case 49:
            answer = (nearEnd ? SensorNearEnd : 0) | (paperOut ? SensorEnd : 0);
            break;
        case 2:
        case 50:
            answer = bits.test(Status::BitDrawerHigh) ? DrawerPin : 0;
            break;
        default:
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return answer;
}

} // namespace zelvo::PrinterManager::API::Raw
