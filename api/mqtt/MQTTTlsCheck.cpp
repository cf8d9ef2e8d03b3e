// MQTTTlsCheck: the files read with OpenSSL as the client library reads them, and a handshake of
// our own whose outcome names the cause of a failed connection.
#include "MQTTTlsCheck.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After a handshake that succeeded, how long to wait for the broker to refuse the client's
// certificate (TLS 1.3 sends that refusal after the handshake).
constexpr auto RefusalWait = 1s;

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Connection = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Closes a descriptor when it goes.
class Socket {
public:
    // Takes ownership of the descriptor; -1, which connectTcp returns on failure, is accepted and
    // nothing is closed for it. Copying is deleted so the descriptor is closed exactly once.
    explicit Socket(int fd) : mFd(fd) {}
    ~Socket() {
        if (mFd >= 0)
            close(mFd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return mFd; }

private:
    int mFd;
};

// OpenSSL's errors are kept per thread, and this code runs on the client library's threads,
// which read the same queue: none of ours is left behind.
class ErrorQueueGuard {
public:
    // Clearing on entry as well means tlsFailure's ERR_peek_last_error sees only errors raised by
    // this check, not ones already queued on the library's thread.
    ErrorQueueGuard() { ERR_clear_error(); }
    ~ErrorQueueGuard() { ERR_clear_error(); }
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

// Hands the key password to OpenSSL. An empty one fails the decryption rather than letting
// OpenSSL ask for a password on the terminal.
int passwordCallback(char* buffer, int size, int, void* data) {
    // `data` is the settings' keyPassword handed over in loadContext. Returning 0 tells OpenSSL
    // that no password is available; a password longer than the buffer is cut to `size` bytes.
    const auto* password = static_cast<const std::string*>(data);
    if (!password || password->empty() || size <= 0)
        return 0;
    const int length = std::min(size, static_cast<int>(password->size()));
    std::memcpy(buffer, password->data(), static_cast<size_t>(length));
    return length;
}

// Empty when the file can be read, else why not.
std::string readProblem(const std::string& path) {
    // Opening and reading one byte catches both permission errors and empty files before OpenSSL
    // sees them. errno is saved before close(), which may change it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    const int error = errno;
    close(fd);
    if (got < 0)
        return std::strerror(error);
    if (got == 0)
        return "the file is empty";
    return "";
}

bool encryptedKey(const std::string& path) {
    // An unreadable file yields empty text and so false; the word may appear anywhere in the file.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("ENCRYPTED") != std::string::npos;
}

// The client's key file: its own, or the certificate's file holding both.
std::string keyFile(const MQTTTlsSettings& settings) {
    return settings.key.empty() ? settings.cert : settings.key;
}

// A context loaded with the settings' files, as the client library loads them; on failure
// `problem` says why and the context is null.
Context loadContext(const MQTTTlsSettings& settings, std::string& problem) {
    // Checked in this order, so the first unreadable file of CA, certificate and key is the one
    // reported; empty paths are skipped.
    const std::pair<const std::string*, const char*> files[] = {
        {&settings.ca, "the CA file"},
        {&settings.cert, "the client certificate"},
        {&settings.key, "the client key"},
    };
    for (const auto& [path, what] : files) {
        if (path->empty())
            continue;
        if (const std::string why = readProblem(*path); !why.empty()) {
            problem = "unreadable file: cannot read " + std::string(what) + " " + *path + " (" +
                      why + ")";
            return Context(nullptr, SSL_CTX_free);
        }
    }
    // A key with no certificate is refused here, before any OpenSSL call. A certificate with no
    // key is allowed, because keyFile then reads the key from the certificate's file.
    if (!settings.key.empty() && settings.cert.empty()) {
        problem = "client key without certificate: the key " + settings.key +
                  " needs the certificate it belongs to (mqtt.tls.cert)";
        return Context(nullptr, SSL_CTX_free);
    }

    Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        problem = "TLS unavailable: no TLS context could be made";
        return context;
    }
    // With no CA file the system's default trust locations are used instead.
    const bool caLoaded =
        settings.ca.empty()
            ? SSL_CTX_set_default_verify_paths(context.get()) == 1
            : SSL_CTX_load_verify_locations(context.get(), settings.ca.c_str(), nullptr) == 1;
    if (!caLoaded) {
        problem = settings.ca.empty()
                      ? "no trusted certificates: the system's CA certificates cannot be loaded"
                      : "unusable file: the CA file " + settings.ca + " holds no PEM certificate";
        return Context(nullptr, SSL_CTX_free);
    }
    // Without a client certificate the context holds only the trusted CAs, and the key checks
    // below do not apply.
    if (settings.cert.empty())
        return context;
    // The chain variant also accepts intermediate certificates that follow the client certificate
    // in the same file.
    if (SSL_CTX_use_certificate_chain_file(context.get(), settings.cert.c_str()) != 1) {
        problem =
            "unusable file: the client certificate " + settings.cert + " holds no PEM certificate";
        return Context(nullptr, SSL_CTX_free);
    }
    const std::string key = keyFile(settings);
    // If the file cannot be opened, keyText is null and privateKey stays null, so the cause is
    // worked out by the checks below.
    std::unique_ptr<BIO, decltype(&BIO_free)> keyText(BIO_new_file(key.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> privateKey(
        keyText ? PEM_read_bio_PrivateKey(keyText.get(), nullptr, passwordCallback,
                                          const_cast<std::string*>(&settings.keyPassword))
                : nullptr,
        EVP_PKEY_free);
    if (!privateKey) {
        // The file's text tells the cases apart: without the word it is not a usable key at all,
        // with it the password is missing or wrong.
        if (!encryptedKey(key))
            problem = "unusable file: " + key + " holds no PEM private key";
        else if (settings.keyPassword.empty())
            problem = "wrong key password: the client key " + key +
                      " is encrypted and mqtt.tls.keyPassword is empty";
        else
            problem = "wrong key password: the client key " + key +
                      " cannot be decrypted with mqtt.tls.keyPassword";
        return Context(nullptr, SSL_CTX_free);
    }
    // SSL_CTX_check_private_key confirms that the key pairs with the loaded certificate; a failure
    // of either call is reported as a mismatch.
    if (SSL_CTX_use_PrivateKey(context.get(), privateKey.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        problem = "key mismatch: the client key " + key + " does not belong to the certificate " +
                  settings.cert;
        return Context(nullptr, SSL_CTX_free);
    }
    return context;
}

bool isAddress(const std::string& host) {
    // The buffer is sized for an IPv6 address, which also holds an IPv4 one. The result decides
    // whether SNI is sent and whether the host is checked as a name or as an IP.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 so that poll returns at once after the deadline; a negative timeout would make
    // poll wait without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Retries after EINTR with the time left recomputed, and returns false on timeout or any other
// error. Any returned event counts as ready, including POLLERR, which is why connectTcp then reads
// SO_ERROR.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// A non-blocking TCP connection to the broker, or -1.
int connectTcp(const MQTTBrokerUrl& broker, Clock::time_point deadline) {
    addrinfo hints{};
    // AF_UNSPEC lets the resolver return both IPv4 and IPv6 addresses, which are tried in the
    // order given.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup returns -1, which connection() reports as unreachable rather than as a TLS
    // cause.
    if (getaddrinfo(broker.host().c_str(), std::to_string(broker.port()).c_str(), &hints, &found) !=
        0)
        return -1;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // A non-blocking connect may still finish at once, for example to a local address.
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            return fd;
        int error = errno;
        // For a connect still in progress, writability only means it ended; SO_ERROR says whether
        // it succeeded. All addresses share one deadline, so a slow first address can use up the
        // time for the rest.
        if (error == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
            socklen_t length = sizeof(error);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return fd;
        }
        // The failed socket is closed before the next address is tried.
        close(fd);
    }
    return -1;
}

// ASN1_TIME_to_tm yields UTC fields. "YYYY-MM-DD HH:MM:SS UTC" is 23 characters, so 32 bytes leave
// room for the terminator.
std::string utcTime(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return "an unknown date";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string clientCertificateRefused(const MQTTTlsSettings& settings, const char* alert) {
    // With no certificate configured, any refusal of the client certificate is read as the broker
    // requiring one.
    if (settings.cert.empty())
        return "client certificate refused: the broker requires a client certificate "
               "(mqtt.tls.cert and mqtt.tls.key)";
    return "client certificate refused: the broker does not accept " + settings.cert + " (" +
           alert + ")";
}

// The broker's certificate did not pass the checks.
std::string certificateProblem(long result, SSL* ssl, const MQTTBrokerUrl& broker,
                               const MQTTTlsSettings& settings) {
    // The peer may be null; it is used only to name the dates in the two validity cases.
    const X509* peer = SSL_get0_peer_certificate(ssl);
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "unknown certificate authority: the broker's certificate is not signed by " +
               (settings.ca.empty() ? std::string("a certificate authority this system trusts "
                                                  "(mqtt.tls.ca names another)")
                                    : "the certificate authority in " + settings.ca);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        // A negative comparison means the broker's own certificate is past its end date; otherwise
        // the expired certificate is another one in the chain.
        if (peer && X509_cmp_current_time(X509_get0_notAfter(peer)) < 0)
            return "expired certificate: the broker's certificate expired on " +
                   utcTime(X509_get0_notAfter(peer));
        return "expired certificate: a certificate of the broker's chain has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        // A positive comparison means the broker's own start date is still in the future.
        if (peer && X509_cmp_current_time(X509_get0_notBefore(peer)) > 0)
            return "certificate not yet valid: the broker's certificate is valid from " +
                   utcTime(X509_get0_notBefore(peer));
        return "certificate not yet valid: a certificate of the broker's chain is not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "host name mismatch: the broker's certificate is not made out to " + broker.host();
    default:
        return std::string("certificate refused: the broker's certificate does not pass the "
                           "checks (") +
               X509_verify_cert_error_string(result) + ")";
    }
}

// A handshake or read that ended with a TLS error: which side refused what.
std::string tlsFailure(const MQTTBrokerUrl& broker, const MQTTTlsSettings& settings) {
    // The last queued error is the one read. An empty queue, or an error from a library other than
    // SSL, gives an empty string, which the callers return as "no cause seen".
    const unsigned long error = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(error);
    if (error == 0 || ERR_GET_LIB(error) != ERR_LIB_SSL)
        return "";
    switch (reason) {
    // Alerts the broker sends about the client's certificate or its signature, all reported as a
    // refused client certificate.
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
        return clientCertificateRefused(settings, ERR_reason_error_string(error));
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        // What a TLS 1.2 broker answers when a client certificate it requires is missing.
        if (settings.cert.empty())
            return clientCertificateRefused(settings, "handshake failure");
        break;
    // Reasons that arise when the other end does not speak TLS, for example a plain MQTT listener
    // on the port.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "no TLS: the broker at " + broker.host() + ":" + std::to_string(broker.port()) +
               " does not answer TLS on that port";
    default:
        break;
    }
    // Also reached for a handshake failure when a certificate is configured, since the cause is
    // then unknown.
    const char* text = ERR_reason_error_string(error);
    return std::string("TLS handshake failed: ") + (text ? text : "unknown TLS error");
}

// After a completed handshake: waits a little for the broker to refuse the client's
// certificate. Empty when it does not.
std::string refusalAfterHandshake(SSL* ssl, int fd, const MQTTBrokerUrl& broker,
                                  const MQTTTlsSettings& settings, Clock::time_point deadline) {
    // The wait never runs past the overall deadline.
    const Clock::time_point until = std::min(deadline, Clock::now() + RefusalWait);
    char byte = 0;
    for (;;) {
        // One byte is read because a TLS 1.3 broker refuses the certificate only after the
        // handshake, so the refusal shows up as an SSL error on the first read.
        const int got = SSL_read(ssl, &byte, 1);
        if (got > 0)
            return ""; // the broker talks: no refusal
        const int error = SSL_get_error(ssl, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // Waits until `until`; when no data or alert comes in time, no refusal is reported.
            if (!waitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
                return "";
            continue;
        }
        if (error == SSL_ERROR_SSL)
            return tlsFailure(broker, settings);
        // Other outcomes, such as a clean close or a socket error, are not read as a certificate
        // refusal.
        return "";
    }
}

} // namespace

std::string MQTTTlsCheck::files(const MQTTTlsSettings& settings) {
    ErrorQueueGuard errors;
    std::string problem;
    // The context is discarded and freed on return; only the problem text is kept.
    loadContext(settings, problem);
    return problem;
}

// The library's own handshake checks the broker's certificate (SSL_VERIFY_PEER) and then its
// host name; this one verifies nothing on the way (SSL_VERIFY_NONE) and reads the result of the
// same checks afterwards, which names the one that failed.
std::string MQTTTlsCheck::connection(const MQTTBrokerUrl& broker, const MQTTTlsSettings& settings,
                                     std::chrono::milliseconds budget) {
    ErrorQueueGuard errors;
    // One deadline covers the TCP connect, the handshake and the wait for a refusal together.
    const Clock::time_point deadline = Clock::now() + budget;
    std::string problem;
    Context context = loadContext(settings, problem);
    if (!context)
        return problem;
    // With verification off the handshake completes even with a bad broker certificate, and
    // SSL_get_verify_result then names the check that failed.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    const Socket socket(connectTcp(broker, deadline));
    // An unreachable broker gives an empty result: there is no TLS cause to name.
    if (socket.fd() < 0)
        return ""; // not reachable: no TLS cause
    Connection ssl(SSL_new(context.get()), SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), socket.fd()) != 1)
        return "";
    const bool address = isAddress(broker.host());
    // SNI is sent only for host names, since TLS does not allow a literal IP address as the server
    // name.
    if (!address)
        SSL_set_tlsext_host_name(ssl.get(), broker.host().c_str());
    // The expected host or IP is set only when host names are checked, so no mismatch can be
    // recorded otherwise.
    if (settings.verifyHostName) {
        X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl.get());
        if (address)
            X509_VERIFY_PARAM_set1_ip_asc(parameters, broker.host().c_str());
        else
            X509_VERIFY_PARAM_set1_host(parameters, broker.host().c_str(), 0);
    }
    for (;;) {
        const int done = SSL_connect(ssl.get());
        if (done == 1)
            break;
        const int error = SSL_get_error(ssl.get(), done);
        // The socket is non-blocking, so the handshake loops, waiting for whichever direction
        // OpenSSL asks for until the deadline; a timeout returns empty.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(socket.fd(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                return "";
            continue;
        }
        // Only a TLS-level error carries an alert or reason to interpret; any other ending is
        // treated as the broker closing the connection.
        if (error == SSL_ERROR_SSL)
            return tlsFailure(broker, settings);
        // The broker closed the connection without a TLS alert.
        return "no TLS: the broker at " + broker.host() + ":" + std::to_string(broker.port()) +
               " closed the connection during the TLS handshake";
    }
    const long result = SSL_get_verify_result(ssl.get());
    const bool hostName =
        result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH;
    // A host-name failure counts only when verifyHostName is set and any other failure only when
    // verifyCertificate is set. With verifyCertificate off, a self-signed broker certificate is
    // ignored here and the check goes on to wait for a refusal.
    if (result != X509_V_OK && (hostName ? settings.verifyHostName : settings.verifyCertificate))
        return certificateProblem(result, ssl.get(), broker, settings);
    // Reached after a handshake that passed the enabled checks; the result stays empty unless the
    // broker refuses afterwards.
    return refusalAfterHandshake(ssl.get(), socket.fd(), broker, settings, deadline);
}
