// Result code texts and the exception built from a failed result.
#include "printers/sii/ErrorText.h"

#include "String.h"
#include "printers/sii/SiiApi.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zelvo::PrinterManager::Printers::SII {

// Any code not in this switch gets "Undefined error", positive counts included, so the text alone
// cannot tell two unknown codes apart.
const char* errorToString(int code) {
    switch (code) {
    case SII_SUCCESS:
        return "Function succeeded";
    case SII_ERR_NULL_ARGUMENT:
        return "Null argument";
    case SII_ERR_OUT_OF_RANGE:
        return "Argument is out of range";
    case SII_ERR_DEVICE_ACCESS:
        return "Device access error";
    case SII_ERR_TIMEOUT:
        return "Timeout error";
    case SII_ERR_NO_DATA:
        return "Read no data";
    case SII_ERR_MEMORY:
        return "Memory allocation error";
    case SII_ERR_SELECT:
        return "Device select error";
    case SII_ERR_OPEN:
        return "Device open error";
    case SII_ERR_BUSY:
        return "Device busy";
    case SII_ERR_ACCESS_MODE:
        return "Unauthorized access mode";
    case SII_ERR_INVALID_DEVICE:
        return "Invalid device";
    case SII_ERR_CLOSE:
        return "Device close error";
    case SII_ERR_RESET:
        return "Device reset error";
    default:
        return "Undefined error";
    }
}

// Zero and every positive result pass, so a layer call that returns a byte count is accepted like
// success.
void attempt(int code) {
    if (code >= 0)
        return;
    // errno is saved before strerror and the formatting run, because either may change it, and the
    // message must report the failed call's value.
    const int error = errno;
    // The same errno text is used twice: at the front and in the second quoted slot.
    const char* text = std::strerror(error);
    throw std::runtime_error(String::format("%s: '%s' | '%s' (ec=%d, errno=%d)", text,
                                            errorToString(code), text, code, error));
}

} // namespace zelvo::PrinterManager::Printers::SII
