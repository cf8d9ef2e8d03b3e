// PrinterManager's configuration document: reading, merging, applying and writing the file.
#include "PrinterManager.h"

#include "metrics/SentBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zelvo::PrinterManager {

void PrinterManager::addGetConfigCallback(const std::string& name,
                                          std::function<nlohmann::json()> callback) {
    std::lock_guard<std::mutex> config(mConfigMutex);
    mGetConfigCallbacks.emplace(name, std::move(callback));
}

void PrinterManager::addSetConfigCallback(const std::string& name,
                                          std::function<void(nlohmann::json)> callback) {
    std::lock_guard<std::mutex> config(mConfigMutex);
    mSetConfigCallbacks.emplace(name, std::move(callback));
}

void PrinterManager::removeConfigCallbacks(const std::string& name) {
    std::lock_guard<std::mutex> config(mConfigMutex);
    mGetConfigCallbacks.erase(name);
    mSetConfigCallbacks.erase(name);
}

// Merges a document into Config. A member whose kind changes (a section that was a plain value
// becomes an object, or the other way round) first drops what Config held under its name, so
// the stored document never holds a key that is both a value and a container.
void PrinterManager::storeDocument(const nlohmann::json& document) {
    if (document.is_object()) {
        for (const auto& [name, value] : document.items()) {
            const bool hadValue = mConfig.exists(name);
            const bool hadMembers = !mConfig.get(name).isNull() && !hadValue;
            if ((value.is_object() && hadValue) || (!value.is_object() && hadMembers))
                mConfig.erase(name);
        }
    }
    mConfig.updateFromJson(document);
}

void PrinterManager::readConfigFile() {
    log(Log::Info, "Reading config file: '%s'", mConfigFile.c_str());
    std::ifstream in(mConfigFile, std::ios::binary);
    if (!in) {
        log(Log::Error, "Could not read config file: '%s'.", mConfigFile.c_str());
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    // A document that is not an object carries no sections; it is treated like an empty file
    // so that the defaults stay in force and the next write replaces it.
    const nlohmann::json document = nlohmann::json::parse(content, nullptr, false);
    if (content.empty() || document.is_discarded() || !document.is_object()) {
        log(Log::Error, "Config file '%s' is empty.", mConfigFile.c_str());
        return;
    }

    std::map<std::string, std::function<void(nlohmann::json)>> receivers;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        storeDocument(document);
        receivers = mSetConfigCallbacks;
    }
    for (const auto& [name, receiver] : receivers)
        if (document.contains(name))
            receiver(document[name]);
    std::lock_guard<std::mutex> config(mConfigMutex);
    mConfig.print();
}

nlohmann::json PrinterManager::mergedConfig(bool verbose) {
    nlohmann::json document;
    std::map<std::string, std::function<nlohmann::json()>> sources;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        document = mConfig.toJson();
        sources = mGetConfigCallbacks;
    }
    if (!document.is_object())
        document = nlohmann::json::object();
    if (verbose)
        log(Log::Debug, "Getting printer's config");
    {
        std::lock_guard<std::mutex> lock(mDriverMutex);
        if (mDriver)
            document["printer"] = mDriver->getConfig();
    }
    for (const auto& [name, source] : sources) {
        if (verbose)
            log(Log::Debug, "Updating '%s' section.", name.c_str());
        document[name] = source();
    }
    return document;
}

nlohmann::json PrinterManager::getConfig() {
    return mergedConfig(false);
}

namespace {

// strerror's buffer is shared between threads; the category's message is not.
std::string errorText(int err) {
    return std::generic_category().message(err);
}

// Creates the temporary file beside the configuration file: readable by its owner only, never
// through a link, and never one that another process left behind.
int createTemporary(const std::string& path) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), flags, 0600);
    }
    return fd;
}

bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The whole content is written to a temporary file in the same directory, flushed to disk and
// renamed over the old file, so a crash or a full disk never leaves a truncated configuration.
// The file holds the broker password: the new file takes the mode, owner and group of the one
// it replaces (an administrator's 0600 stays 0600), and a first file is readable by its owner
// only. A file that exists but that this process cannot read is never replaced: its content
// did not reach the daemon, and replacing it would lose it.
bool PrinterManager::writeDocument(const nlohmann::json& document) {
    struct stat old {};
    const bool replacing = ::stat(mConfigFile.c_str(), &old) == 0;
    if (replacing && ::access(mConfigFile.c_str(), R_OK) != 0) {
        const int err = errno;
        log(Log::Error, "Config file '%s' is not readable (%s); it is left unchanged.",
            mConfigFile.c_str(), errorText(err).c_str());
        return false;
    }
    const std::string content = document.dump(4) + "\n";
    const std::string temporary = mConfigFile + ".tmp-" + std::to_string(getpid());
    const int fd = createTemporary(temporary);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, content);
    if (ok && replacing) {
        struct stat mine {};
        if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; a member of the old group may still hand the
            // file to that group. The mode protects it as before either way.
            const int err = errno;
            const bool group = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
            log(Log::Warning, "Config file '%s' is now owned by user %u%s: %s", mConfigFile.c_str(),
                static_cast<unsigned>(mine.st_uid), group ? "" : " and its group",
                errorText(err).c_str());
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(temporary.c_str(), mConfigFile.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void PrinterManager::writeConfigFile() {
    log(Log::Info, "Writing updated config file");
    const nlohmann::json document = mergedConfig(true);
    log(Log::Info, "Saving updated config file");
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        storeDocument(document);
        mConfig.print();
    }
    if (!writeDocument(document))
        log(Log::Error, "Could not write config file: '%s'.", mConfigFile.c_str());
}

void PrinterManager::setConfig(const nlohmann::json& document) {
    std::map<std::string, std::function<void(nlohmann::json)>> receivers;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        storeDocument(document);
        receivers = mSetConfigCallbacks;
    }
    if (document.is_object() && document.contains("printer")) {
        std::lock_guard<std::mutex> lock(mDriverMutex);
        const Metrics::SentBytesScope bytes(nullptr, mCounted);
        if (mDriver)
            mDriver->setConfig(document["printer"]);
    }
    // Receivers run without the manager's locks: a service may restart itself here.
    for (const auto& [name, receiver] : receivers)
        if (document.is_object() && document.contains(name))
            receiver(document[name]);
    {
        // A stopped manager keeps its monitor stopped; the new period applies at its start.
        std::lock_guard<std::mutex> config(mConfigMutex);
        if (mStarted) {
            mStatusTimer.stop();
            mStatusTimer.start(statusPeriodMs());
        }
    }
    writeDocument(getConfig());
}

// The period as the timer takes it; a value beyond its range is capped rather than wrapped
// into a negative (never expiring) interval.
int PrinterManager::statusPeriodMs() const {
    const unsigned long period = mConfig.statusPeriod();
    return period > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(period);
}

} // namespace zelvo::PrinterManager
