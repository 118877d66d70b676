#include "system/temporary_files.hpp"

#include "base/program_end.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

struct Registry {
    std::mutex lock;
    std::set<std::string> names;
    bool abandoned = false;
};

// Never destroyed: a thread may still use it while the program exits.
Registry& registry()
{
    static Registry& instance = *new Registry;
    return instance;
}

// Names that nothing else in the folder uses: the final name, hidden, with the
// process and a counter. O_EXCL skips any that exist.
std::string temporaryNameFor(const std::string& finalName, unsigned long serial)
{
    const std::size_t slash = finalName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    return folder + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial);
}

// Names taken by files of other processes are skipped; this many in a row
// means something else is wrong.
constexpr int creationAttempts = 100;

// After removeAllTemporaryFiles the program is about to die by a signal: wait
// for that end instead of making or reporting anything more.
void awaitEndIfAbandoned(std::unique_lock<std::mutex>& guard, const Registry& files)
{
    if (files.abandoned) {
        guard.unlock();
        awaitProgramEnd();
    }
}

} // namespace

int createTemporaryFile(const std::string& finalName, std::string& temporaryName)
{
    static std::atomic<unsigned long> serial{0};
    Registry& files = registry();
    std::unique_lock guard(files.lock);
    awaitEndIfAbandoned(guard, files);
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        temporaryName = temporaryNameFor(finalName, serial++);
        // 0666 as fopen creates files, so the umask decides.
        const int descriptor =
            ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            files.names.insert(temporaryName);
            return descriptor;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    temporaryName.clear();
    return -1;
}

bool renameTemporaryFile(const std::string& temporaryName, const std::string& finalName)
{
    Registry& files = registry();
    std::unique_lock guard(files.lock);
    awaitEndIfAbandoned(guard, files);
    const bool renamed = std::rename(temporaryName.c_str(), finalName.c_str()) == 0;
    const int renameError = errno;
    if (!renamed) {
        ::unlink(temporaryName.c_str());
    }
    files.names.erase(temporaryName);
    errno = renameError;
    return renamed;
}

void removeTemporaryFile(const std::string& temporaryName)
{
    Registry& files = registry();
    const std::lock_guard guard(files.lock);
    ::unlink(temporaryName.c_str());
    files.names.erase(temporaryName);
}

void removeAllTemporaryFiles()
{
    Registry& files = registry();
    const std::lock_guard guard(files.lock);
    files.abandoned = true;
    for (const auto& name : files.names) {
        ::unlink(name.c_str());
    }
    files.names.clear();
}
