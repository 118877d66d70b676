#include "system/output_file.hpp"

#include "base/run_failure.hpp"
#include "system/temporary_files.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
    const int descriptor = createTemporaryFile(finalName, temporaryName);
    if (descriptor < 0) {
        return false;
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

bool OutputFile::close()
{
    if (file == nullptr) {
        return !temporaryName.empty();
    }
    // A full disk shows only here, when the buffered text reaches the file.
    bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    written = std::fclose(file) == 0 && written;
    file = nullptr;
    buffer.reset();
    if (!written) {
        discard();
    }
    return written;
}

bool OutputFile::commit()
{
    if (!close()) {
        return false;
    }
    const bool renamed = renameTemporaryFile(temporaryName, finalName);
    temporaryName.clear();
    return renamed;
}

void OutputFile::discard()
{
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    buffer.reset();
    if (!temporaryName.empty()) {
        removeTemporaryFile(temporaryName);
        temporaryName.clear();
    }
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
