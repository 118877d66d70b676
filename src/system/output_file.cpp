/*
 * Collects output in a stdio buffer and a temporary file, then moves it to its final name. The
 * calls run open, write, then commit, with close allowed before commit. A non-empty temporaryName
 * means a file is still to be renamed or removed, and a non-null file means its stream is open.
 * The first errno stays in failure, so later errors cannot hide the cause.
 */
#include "system/output_file.hpp"

#include "base/run_failure.hpp"
#include "system/temporary_files.hpp"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(const std::string& name, std::size_t bufferSize)
{
    discard();
    finalName = name;
    failure = 0;
    struct stat existing;
    // lstat looks at the name itself, so a symlink to a folder passes here and is later replaced
    // by the rename.
    if (::lstat(finalName.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        failure = EISDIR;
        return false;
    }
    const int descriptor = createTemporaryFile(finalName, temporaryName);
    if (descriptor < 0) {
        failure = errno;
        return false;
    }
    file = ::fdopen(descriptor, "w");
    if (file == nullptr) {
        // Saved before ::close, which may change errno.
        failure = errno;
        ::close(descriptor);
        discard();
        return false;
    }
    buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    // setvbuf must come before any other use of the stream, and the buffer must outlive it.
    std::setvbuf(file, buffer.get(), _IOFBF, bufferSize);
    return true;
}

void OutputFile::writeFailed()
{
    if (failure == 0) {
        failure = errno;
    }
}

bool OutputFile::close()
{
    if (file == nullptr) {
        // A repeated close succeeds while the temporary file still awaits its rename, and fails
        // when nothing was opened or it was discarded.
        return !temporaryName.empty();
    }
    // A full disk shows here, when the buffered text reaches the file, or at
    // a write before, whose reason is kept.
    if (std::fflush(file) != 0 && failure == 0) {
        failure = errno;
    }
    // Every write passes through write(), which keeps its reason; an error
    // the stream knows of all the same has none better than this.
    if (std::ferror(file) != 0 && failure == 0) {
        failure = EIO;
    }
    if (std::fclose(file) != 0 && failure == 0) {
        failure = errno;
    }
    file = nullptr;
    buffer.reset();
    if (failure != 0) {
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit()
{
    if (!close()) {
        return false;
    }
    const bool renamed = renameTemporaryFile(temporaryName, finalName);
    if (!renamed) {
        failure = errno;
    }
    // Cleared on failure too: renameTemporaryFile has then already removed the file.
    temporaryName.clear();
    return renamed;
}

std::string OutputFile::failureText() const
{
    std::error_code noFolder;
    const std::filesystem::path path = std::filesystem::absolute(finalName, noFolder);
    // Only a current folder that no longer exists leaves no absolute name.
    const std::filesystem::path folder = noFolder ? std::filesystem::path(finalName).parent_path() : path.parent_path();
    return finalName + " in " + (folder.empty() ? "." : folder.string()) + ": " +
           std::generic_category().message(failure);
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
    // The extra byte keeps the buffer size above zero for an empty text.
    if (!file.open(fileName, text.size() + 1)) {
        throw RunFailure("failed to open " + what + " " + file.failureText());
    }
    file.write(text.data(), text.size());
    if (!file.commit()) {
        throw RunFailure("failed to write " + what + " " + file.failureText());
    }
}
