#pragma once

// Reading a whole input file that comes from outside: only a regular file is read, and only up
// to a size limit. A directory, a FIFO, a socket or a device is refused without reading from
// it, and without blocking on it: on POSIX systems the file is opened without waiting for a
// FIFO's writer and checked on the open descriptor, so the path cannot change in between.

#include <cstddef>
#include <string>

namespace vrel {

// Reads the file at `path` into `contents`. False, with a one-line reason in `error` that
// begins with the path, when it cannot be opened or read, is not a regular file, or holds more
// than maxBytes bytes (checked before reading, and again while reading, in case it grows).
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents,
                     std::string& error);

// `text` with every control character (a newline among them) written as \xNN, so that a path
// or a name from outside cannot break a one-line message apart.
std::string printable(const std::string& text);

}  // namespace vrel
