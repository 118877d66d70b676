#include "integration/output_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Every temporary file that exists, so that a dying program can remove them.
// Creating, renaming and removing one happen under the lock, so no file is
// ever outside this registry while it exists.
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

constexpr int creationAttempts = 100;

} // namespace

void awaitProgramEnd()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(const std::string& name, std::size_t bufferSize)
{
    discard();
    finalName = name;
    struct stat existing;
    if (::lstat(finalName.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }

    static std::atomic<unsigned long> serial{0};
    Registry& files = registry();
    int descriptor = -1;
    {
        std::unique_lock guard(files.lock);
        if (files.abandoned) {
            guard.unlock();
            awaitProgramEnd();
        }
        for (int attempt = 0; attempt < creationAttempts && descriptor < 0; ++attempt) {
            temporaryName = temporaryNameFor(finalName, serial++);
            // 0666 as fopen creates files, so the umask decides as before.
            descriptor = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (descriptor < 0 && errno != EEXIST) {
                break;
            }
        }
        if (descriptor < 0) {
            temporaryName.clear();
            return false;
        }
        files.names.insert(temporaryName);
    }

    file = ::fdopen(descriptor, "w");
    if (file == nullptr) {
        ::close(descriptor);
        discard();
        return false;
    }
    buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::setvbuf(file, buffer.get(), _IOFBF, bufferSize);
    return true;
}

bool OutputFile::commit()
{
    if (file == nullptr) {
        return false;
    }
    // A full disk shows only here, when the buffered text reaches the file.
    bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    written = std::fclose(file) == 0 && written;
    file = nullptr;
    buffer.reset();
    if (!written) {
        discard();
        return false;
    }
    Registry& files = registry();
    std::unique_lock guard(files.lock);
    // After abandonAll the program is about to die by a signal: wait for that
    // end instead of reporting a failure of its own.
    if (files.abandoned) {
        guard.unlock();
        awaitProgramEnd();
    }
    if (std::rename(temporaryName.c_str(), finalName.c_str()) != 0) {
        ::unlink(temporaryName.c_str());
        files.names.erase(temporaryName);
        temporaryName.clear();
        return false;
    }
    files.names.erase(temporaryName);
    temporaryName.clear();
    return true;
}

void OutputFile::discard()
{
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    buffer.reset();
    if (!temporaryName.empty()) {
        Registry& files = registry();
        const std::lock_guard guard(files.lock);
        ::unlink(temporaryName.c_str());
        files.names.erase(temporaryName);
        temporaryName.clear();
    }
}

void OutputFile::abandonAll()
{
    Registry& files = registry();
    const std::lock_guard guard(files.lock);
    files.abandoned = true;
    for (const auto& name : files.names) {
        ::unlink(name.c_str());
    }
    files.names.clear();
}

void writeWholeFile(const std::string& fileName, const std::string& text, const std::string& what)
{
    OutputFile file;
    if (!file.open(fileName, text.size() + 1)) {
        throw RunFailure("failed to open " + what + " " + fileName);
    }
    std::fwrite(text.data(), 1, text.size(), file.stream());
    if (!file.commit()) {
        throw RunFailure("failed to write " + what + " " + fileName);
    }
}
