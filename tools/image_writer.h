#pragma once

// Output files that never appear half-written, and the two image formats of vrel-render.

#include <cstdio>
#include <string>

namespace vrel {

struct FrameImage;

// A file that shows up under its name only once it is complete: everything goes to a
// temporary file beside it (same directory, so the final rename stays on one file system and
// replaces any old file in one step), which commit renames over the name. A file that is never
// committed is removed, and the old file under the name, if any, is left as it was.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Creates the temporary file. False, with a one-line reason in `error`, when the path
    // names a directory or another existing file that is not a regular file, or when its
    // directory cannot take a new file. A symbolic link is replaced, not written through.
    bool open(const std::string& path, std::string& error);
    std::FILE* stream() const { return file; }
    // Flushes, closes and renames the temporary file over the path. False, with the temporary
    // file removed and a reason in `error`, when any step fails.
    bool commit(std::string& error);
    const std::string& path() const { return finalPath; }

private:
    void discard();

    std::string finalPath;
    std::string tempPath;
    std::FILE* file = nullptr;
};

// Does the path ask for a binary PPM (it ends in ".ppm", in any letter case)? Every other
// path gets a PNG.
bool isPpmPath(const std::string& path);

// Binary PPM: the header "P6\n<width> <height>\n255\n", then red, green, blue bytes per pixel,
// row after row from the top. False with a reason when the stream fails.
bool writePpm(std::FILE* file, const FrameImage& frame, std::string& error);
// 8-bit RGB PNG through libpng, same pixel order.
bool writePng(std::FILE* file, const FrameImage& frame, std::string& error);

}  // namespace vrel
