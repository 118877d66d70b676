#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// An output file that replaces its final name whole or not at all. It is
// written under a fresh temporary name in the same folder and renamed over the
// final name only once it is complete and closed, so a failed run leaves an
// earlier run's file intact, and a symlink or FIFO planted at the final name
// is replaced, never followed or waited on. A file that is not committed is
// removed with its owner.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file with a stream buffer of bufferSize bytes.
    // False when it cannot be created, or when a folder holds the final name.
    bool open(const std::string& finalName, std::size_t bufferSize);
    // Writes size bytes through the buffer, without the stream's lock: a file
    // belongs to one thread. A failure shows at close or commit.
    void write(const char* data, std::size_t size)
    {
        if (fwrite_unlocked(data, 1, size, file) != size) {
            writeFailed();
        }
    }
    // Closes the temporary file. False (and the file removed) if a write or
    // the close failed: files that belong together can all be closed before
    // any of them takes its final name.
    bool close();
    // Closes the file if need be and renames it over its final name. False
    // (and the temporary file removed) if a write, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

    // After open, close or commit failed: "<name> in <its folder, absolute>:
    // <the system's reason>", the reason as the first call that failed gave it.
    std::string failureText() const;

private:
    void writeFailed();

    std::FILE* file = nullptr;
    std::string finalName;
    std::string temporaryName;
    std::unique_ptr<char[]> buffer;
    int failure = 0;  // the errno of the first call that failed, or 0
};

// Writes text as the whole content of fileName, put in place only once
// complete; throws RunFailure naming the file as what ("plot script").
void writeWholeFile(const std::string& fileName, const std::string& text, const std::string& what);
