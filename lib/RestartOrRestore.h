// restartOrRestore: applies new settings to a running listener without ever leaving it closed.
#pragma once

#include <exception>

// `stop` closes the listener, `start` opens it with the new settings. When it cannot (a port in
// use, an unknown address), `restore` gets the error and puts the previous settings back, the
// listener opens again with them, and the error goes on to whoever changed the settings.
template <typename Stop, typename Start, typename Restore>
void restartOrRestore(Stop stop, Start start, Restore restore) {
    stop();
    try {
        start();
    } catch (const std::exception& e) {
        restore(e);
        start();
        throw;
    }
}
