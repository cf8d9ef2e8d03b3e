// httpGet: a blocking socket, the request, the whole answer, and its status line read.
#include "HttpGet.h"

#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

HttpReply httpGet(uint16_t port, const std::string& path) {
    HttpReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return reply;
    // Each recv waits at most 5 s, so a server that never closes ends the read loop instead of
    // hanging it.
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return reply;
    }
    // HTTP/1.0 without keep-alive lets the server close after its answer, and that close is what
    // ends the read loop.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // With MSG_NOSIGNAL a peer that has already closed gives an error here instead of raising
    // SIGPIPE.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        close(fd);
        return reply;
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    const size_t space = answer.find(' ');
    const size_t body = answer.find("\r\n\r\n");
    // An answer that does not start with "HTTP/", or that has no blank line after its headers,
    // leaves status 0.
    if (answer.rfind("HTTP/", 0) != 0 || space == std::string::npos || body == std::string::npos)
        return reply;
    // These are the three characters after the first space: "HTTP/1.0 200 OK" gives 200.
    reply.status = std::stoi(answer.substr(space + 1, 3));
    reply.body = answer.substr(body + 4);
    return reply;
}
