// httpGet: one HTTP/1.0 GET on a loopback port, for tests of HTTP endpoints.
#pragma once

#include <cstdint>
#include <string>

struct HttpReply {
    int status = 0;   // 0: no answer (nothing listening, or the connection failed)
    std::string body; // what follows the headers
};

// Sends "GET `path`" to 127.0.0.1:`port` and reads until the server closes the connection
// (at most 5 s).
HttpReply httpGet(uint16_t port, const std::string& path);
