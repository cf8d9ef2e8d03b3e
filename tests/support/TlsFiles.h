// TlsFiles: certificates for TLS tests, made with the openssl command in a temporary directory:
// a CA, server certificates signed by it, a client certificate and its key (also encrypted).
#pragma once

#include <string>

class TlsFiles {
public:
    static constexpr const char* KeyPassword = "key-pass-4711";

    // The openssl command is installed.
    static bool available();

    // Makes every file below; throws when openssl fails.
    TlsFiles();
    // Removes the directory.
    ~TlsFiles();
    TlsFiles(const TlsFiles&) = delete;
    TlsFiles& operator=(const TlsFiles&) = delete;

    const std::string& dir() const { return mDir; }
    // The CA certificate that signs all the others.
    std::string ca() const { return mDir + "/ca.pem"; }
    // The broker's certificate for 127.0.0.1 and localhost, and its key.
    std::string server() const { return mDir + "/server.pem"; }
    std::string serverKey() const { return mDir + "/server.key"; }
    // A broker certificate for another host name (broker.example.org).
    std::string otherHost() const { return mDir + "/other-host.pem"; }
    std::string otherHostKey() const { return mDir + "/other-host.key"; }
    // A broker certificate for 127.0.0.1 and localhost that has expired.
    std::string expired() const { return mDir + "/expired.pem"; }
    std::string expiredKey() const { return mDir + "/expired.key"; }
    // The client's certificate, its key, and the same key encrypted with KeyPassword.
    std::string client() const { return mDir + "/client.pem"; }
    std::string clientKey() const { return mDir + "/client.key"; }
    std::string clientEncryptedKey() const { return mDir + "/client-encrypted.key"; }

private:
    // A key and a certificate signed by the CA, for `subjectAltName`, valid for `days`.
    void signedCertificate(const std::string& name, const std::string& subjectAltName,
                           const std::string& days);

    std::string mDir;
};
