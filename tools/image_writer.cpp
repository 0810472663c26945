#include "tools/image_writer.h"

#include <fcntl.h>
#ifndef _WIN32
#include <png.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/demo_frame.h"

namespace vrel {

namespace {

std::string reason(const std::string& what, const std::string& path, int errorNumber) {
    return what + " " + path + ": " + std::strerror(errorNumber);
}

// 0x00RRGGBB words to R, G, B bytes.
void wordsToRgb(const std::uint32_t* words, int count, unsigned char* rgb) {
    for (int i = 0; i < count; ++i) {
        const std::uint32_t w = words[i];
        rgb[3 * i + 0] = static_cast<unsigned char>(w >> 16 & 0xFF);
        rgb[3 * i + 1] = static_cast<unsigned char>(w >> 8 & 0xFF);
        rgb[3 * i + 2] = static_cast<unsigned char>(w & 0xFF);
    }
}

const std::uint32_t* rowWords(const FrameImage& frame, int y) {
    return frame.words.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width);
}

#ifndef _WIN32
// libpng reports errors through this and then jumps back to the setjmp in writePng.
struct PngErrorText {
    char text[200] = "libpng error";
};

void onPngError(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(out->text, sizeof out->text, "%s", message);
}

void onPngWarning(png_structp, png_const_charp) {}
#endif

// Where the directory part of a path ends: its last separator, or npos. On Windows a backslash
// separates too, and so does the colon after a drive letter ("C:frame.ppm" is frame.ppm in
// drive C's current directory).
std::size_t lastSeparator(const std::string& path) {
#ifdef _WIN32
    return path.find_last_of("/\\:");
#else
    return path.rfind('/');
#endif
}

// Flushes the file's data to the disk.
bool syncToDisk(int fd) {
#ifdef _WIN32
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

// Renames `from` over `to` in one step. The C library's rename on Windows refuses to replace
// an existing file, so there the system call that can is used. False with errno set on failure.
bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    const DWORD code = GetLastError();
    errno = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
            : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
                                                                            : EIO;
    return false;
#else
    return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
}

bool AtomicFile::open(const std::string& path, std::string& error) {
    discard();
    finalPath = path;
    const std::size_t slash = lastSeparator(path);
    // Where the temporary file goes: the path up to and including its last slash, if any.
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0                ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (name.empty() || (exists && S_ISDIR(info.st_mode))) {
        error = "cannot write " + path + ": it is a directory";
        return false;
    }
    // The rename would replace a device, pipe or socket with a plain file (as root, even
    // /dev/null); only plain files are replaced.
    if (exists && !S_ISREG(info.st_mode)) {
        error = "cannot write " + path + ": it exists and is not a regular file";
        return false;
    }

    // A hidden name beside the target; mkstemp picks a fresh suffix, so two runs never share it.
    std::string pattern = prefix + "." + name + ".tmp-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = reason("cannot create a file in", directory, errno);
        return false;
    }
    tempPath = pattern;
    // mkstemp makes the file private (0600); give it the permissions a plain create would.
#ifndef _WIN32
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
#endif
    file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = reason("cannot open", tempPath, errno);
        ::close(fd);
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (file == nullptr) {
        error = "nothing to write to " + finalPath;
        return false;
    }
    const bool flushed = std::fflush(file) == 0 && syncToDisk(::fileno(file));
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!flushed || !closed) {
        error = reason("cannot write", finalPath, flushed ? errno : flushError);
        discard();
        return false;
    }
    if (!replaceFile(tempPath, finalPath)) {
        error = reason("cannot write", finalPath, errno);
        discard();
        return false;
    }
    tempPath.clear();
    return true;
}

bool isPpmPath(const std::string& path) {
    static constexpr char kSuffix[] = ".ppm";
    constexpr std::size_t n = sizeof kSuffix - 1;
    if (path.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = path[path.size() - n + i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kSuffix[i]) return false;
    }
    return true;
}

bool writePpm(std::FILE* file, const FrameImage& frame, std::string& error) {
    if (std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height) < 0) {
        error = std::string("cannot write the PPM header: ") + std::strerror(errno);
        return false;
    }
    // One row at a time keeps the extra memory to one row, whatever the frame's size.
    std::vector<unsigned char> row(static_cast<std::size_t>(frame.width) * 3);
    for (int y = 0; y < frame.height; ++y) {
        wordsToRgb(rowWords(frame, y), frame.width, row.data());
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) {
            error = std::string("cannot write the PPM pixels: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

#ifdef _WIN32
bool writePng(std::FILE*, const FrameImage&, std::string& error) {
    error = "PNG output is not available in the Windows build; give a path ending in .ppm";
    return false;
}
#else
bool writePng(std::FILE* file, const FrameImage& frame, std::string& error) {
    // Everything with a destructor exists before the setjmp: a libpng error jumps back into
    // this frame and must not skip one.
    std::vector<unsigned char> row(static_cast<std::size_t>(frame.width) * 3);
    PngErrorText pngError;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, onPngError, onPngWarning);
    if (png == nullptr) {
        error = "cannot start libpng";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = std::string("cannot write the PNG: ") + pngError.text;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        wordsToRgb(rowWords(frame, y), frame.width, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::ferror(file)) {
        error = "cannot write the PNG: the stream failed";
        return false;
    }
    return true;
}

#endif

}  // namespace vrel
