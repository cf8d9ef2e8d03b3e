// API::TCP::Message: the tokenizer of one command line, shared with every interface that takes
// command lines (see commands/Message.h).
#pragma once

#include "commands/Message.h"

namespace zelvo::PrinterManager::API::TCP {

using Message = Commands::Message;

} // namespace zelvo::PrinterManager::API::TCP
