// API::Raw::StatusAnswer: the bytes a receipt printer answers to its status requests, made
// from the daemon's status.
//
// DLE EOT 1 (printer), 2 (offline cause), 3 (error cause) and 4 (paper roll sensor) answer one
// byte with bits 1 and 4 always set; GS r 1 (paper sensor) and GS r 2 (drawer) one byte with
// those bits clear. Any other request is none of these.
#pragma once

#include "escpos/Printed.h"
#include "types/Status.h"

#include <optional>

namespace zelvo::PrinterManager::API::Raw {

// True for DLE EOT and GS r items, whatever their argument: they are answered or dropped,
// never printed.
bool isStatusRequest(const escpos::Printed& item);

// The answer to `item` with the printer in `status`; none for a request without an answer.
std::optional<unsigned char> statusAnswer(const escpos::Printed& item, const Types::Status& status);

} // namespace zelvo::PrinterManager::API::Raw
