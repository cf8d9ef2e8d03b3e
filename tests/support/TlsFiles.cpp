// TlsFiles: the openssl commands, run one after the other.
#include "TlsFiles.h"

#include "Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// An absolute path is needed because Process spawns without a PATH search.
constexpr const char* OpenSsl = "/usr/bin/openssl";
constexpr auto CommandTimeout = std::chrono::seconds(30);

void openssl(const std::vector<std::string>& arguments) {
    // Built afresh rather than inserted at the front: GCC 12 warns falsely about the latter.
    std::vector<std::string> line{OpenSsl};
    line.insert(line.end(), arguments.begin(), arguments.end());
    Process command(line);
    // A nonzero exit, or a kill after the 30 s time-out (128 + signal), throws with the
    // subcommand's name and its standard error.
    if (command.wait(CommandTimeout) != 0)
        throw std::runtime_error("TlsFiles: openssl " + arguments.at(0) +
                                 " failed: " + command.err());
}

// Elliptic-curve keys: made in a moment, unlike RSA ones.
const std::vector<std::string> NewKey = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};

// Takes `a` by value, so each + builds a new vector with `b` appended.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

bool TlsFiles::available() {
    return access(OpenSsl, X_OK) == 0;
}

TlsFiles::TlsFiles() {
    // mkdtemp creates the directory readable by its owner only, hence the chmod that follows.
    char dir[] = "/tmp/voltrin-tls-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("TlsFiles: mkdtemp failed");
    mDir = dir;
    // A broker started as root reads them as another user.
    chmod(mDir.c_str(), 0755);
    try {
        // A self-signed CA from one req -x509 call; -nodes leaves ca.key unencrypted, so it can
        // sign unattended.
        openssl(std::vector<std::string>{"req", "-x509"} + NewKey +
                std::vector<std::string>{"-keyout", mDir + "/ca.key", "-out", ca(), "-days", "2",
                                         "-subj", "/CN=voltrin test CA"});
        signedCertificate("server", "IP:127.0.0.1,DNS:localhost", "2");
        signedCertificate("other-host", "DNS:broker.example.org", "2");
        // Valid from now until a day ago: expired from the start.
        signedCertificate("expired", "IP:127.0.0.1,DNS:localhost", "-1");
        signedCertificate("client", "DNS:voltrin-client", "2");
        // Writes the client key again, encrypted with AES-256 under KeyPassword.
        openssl({"pkey", "-in", clientKey(), "-aes256", "-passout",
                 std::string("pass:") + KeyPassword, "-out", clientEncryptedKey()});
        // Every file, keys included, is made readable by all, for the broker running as another
        // user.
        for (const auto& entry : std::filesystem::directory_iterator(mDir))
            chmod(entry.path().c_str(), 0644);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the partly filled directory is
        // removed here before rethrowing.
        std::filesystem::remove_all(mDir);
        throw;
    }
}

TlsFiles::~TlsFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
}

void TlsFiles::signedCertificate(const std::string& name, const std::string& subjectAltName,
                                 const std::string& days) {
    // Each certificate leaves <name>.key, .csr, .ext and .pem in the directory.
    const std::string base = mDir + "/" + name;
    openssl(std::vector<std::string>{"req"} + NewKey +
            std::vector<std::string>{"-keyout", base + ".key", "-out", base + ".csr", "-subj",
                                     "/CN=" + name});
    // The subjectAltName comes from this extension file, passed to x509 by -extfile.
    std::ofstream(base + ".ext") << "subjectAltName=" << subjectAltName << "\n";
    // -CAcreateserial creates the CA's serial file on first use; later signings reuse it.
    openssl({"x509", "-req", "-in", base + ".csr", "-CA", ca(), "-CAkey", mDir + "/ca.key",
             "-CAcreateserial", "-days", days, "-extfile", base + ".ext", "-out", base + ".pem"});
}
