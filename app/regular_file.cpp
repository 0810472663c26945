#include "app/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vrel {

namespace {

#ifdef _WIN32
// The 64-bit size variants, so that a file of 2 GiB or more is measured, not wrapped, in the
// 32-bit build.
using FileInfo = struct _stati64;
int statPath(const std::string& path, FileInfo& info) {
    return ::_stati64(path.c_str(), &info);
}
int statOpen(int fd, FileInfo& info) {
    return ::_fstati64(fd, &info);
}
int openForReading(const std::string& path) {
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
}
long readSome(int fd, char* buffer, unsigned count) {
    return ::_read(fd, buffer, count);
}
void closeFile(int fd) {
    ::_close(fd);
}
bool isFifo(const FileInfo&) {
    return false;
}
#else
using FileInfo = struct stat;
int statPath(const std::string& path, FileInfo& info) {
    return ::stat(path.c_str(), &info);
}
int statOpen(int fd, FileInfo& info) {
    return ::fstat(fd, &info);
}
// Without O_NONBLOCK, opening a FIFO would wait for a writer; a regular file ignores the flag.
int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
long readSome(int fd, char* buffer, unsigned count) {
    return ::read(fd, buffer, count);
}
void closeFile(int fd) {
    ::close(fd);
}
bool isFifo(const FileInfo& info) {
    return S_ISFIFO(info.st_mode);
}
#endif

std::string sizeText(std::size_t bytes) {
    char text[32];
    if (bytes % (std::size_t{1} << 20) == 0) {
        std::snprintf(text, sizeof text, "%zu MiB", bytes >> 20);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes", bytes);
    }
    return text;
}

// Why a file of this kind and size is not read, or an empty string when it may be.
std::string refusal(const FileInfo& info, std::size_t maxBytes) {
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    if (isFifo(info)) return "it is a FIFO, not a regular file";
    if (!S_ISREG(info.st_mode)) return "it is a device or socket, not a regular file";
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return "it is larger than " + sizeText(maxBytes);
    }
    return std::string();
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents,
                     std::string& error) {
    const std::string name = printable(path);
    // The path first, so that a device is refused without being opened at all.
    FileInfo info;
    if (statPath(path, info) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    std::string why = refusal(info, maxBytes);
    if (!why.empty()) {
        error = "cannot read " + name + ": " + why;
        return false;
    }
    const int fd = openForReading(path);
    if (fd < 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    // Again on what was opened: the path may have been replaced since.
    why = statOpen(fd, info) != 0 ? std::strerror(errno) : refusal(info, maxBytes);
    if (!why.empty()) {
        closeFile(fd);
        error = "cannot read " + name + ": " + why;
        return false;
    }

    contents.clear();
    contents.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const long got = readSome(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            closeFile(fd);
            return false;
        }
        if (got == 0) break;
        if (contents.size() + static_cast<std::size_t>(got) > maxBytes) {
            error = "cannot read " + name + ": it is larger than " + sizeText(maxBytes);
            closeFile(fd);
            return false;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    closeFile(fd);
    return true;
}

}  // namespace vrel
