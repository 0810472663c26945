// Reading a file from outside: only regular files within the size limit are read; anything
// else is refused with one line before a byte is read (a FIFO without waiting for a writer).

#include "app/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/scene_file.h"

namespace vrel {
namespace {

namespace fs = std::filesystem;

// Runs readRegularFile and loadSceneFile against real entries in the file system and checks the
// text read or the exact refusal. SetUp makes a directory named after the process id, so test
// processes running at once stay apart, and TearDown removes it with whatever a test left there.
// Tests create their inputs with write(), which returns the full path that the reader, and later
// the expected message, needs.
class RegularFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vrel-regular-file-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const char* name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path dir;
};

TEST_F(RegularFile, ReadsAFileUpToTheLimit) {
    std::string contents = "stale";
    std::string error;
    // The string starts out holding "stale", so the comparison below fails if the reader appends
    // to it or leaves it alone.
    ASSERT_TRUE(readRegularFile(write("sixteen", "0123456789abcdef"), 16, contents, error))
        << error;
    EXPECT_EQ(contents, "0123456789abcdef");
    // The same string still holds sixteen characters here; an empty file has to clear it and still
    // count as success.
    ASSERT_TRUE(readRegularFile(write("empty", ""), 16, contents, error)) << error;
    EXPECT_EQ(contents, "");
}

TEST_F(RegularFile, RefusesWhatIsNotARegularFileOfAllowedSize) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    // The limit is 16 bytes, so the seventeen-character file is the smallest that must be refused.
    const Case cases[] = {
        {"a directory", dir.string(), "cannot read " + dir.string() + ": it is a directory"},
        {"a FIFO nobody writes to", fifo,
         "cannot read " + fifo + ": it is a FIFO, not a regular file"},
        {"a device", "/dev/null",
         "cannot read /dev/null: it is a device or socket, not a regular file"},
        {"a file one byte too long", write("seventeen", "0123456789abcdefg"),
         "cannot read " + (dir / "seventeen").string() + ": it is larger than 16 bytes"},
        {"no file", (dir / "none").string(),
         "cannot read " + (dir / "none").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string contents;
        std::string error;
        EXPECT_FALSE(readRegularFile(c.path, 16, contents, error));
        EXPECT_EQ(error, c.message);
    }
}

// The scene reader's own limit, on a sparse file that takes no disk space.
TEST_F(RegularFile, SceneFilesAboveTheLimitAreRefusedUnread) {
    const std::string path = write("huge.toml", "format = \"vrel-scene\"\nversion = 1\n");
    // Growing the file by resizing puts it one byte over the limit without writing that much data.
    fs::resize_file(path, kMaxSceneFileBytes + 1);
    SceneDescription scene;
    std::string error;
    EXPECT_FALSE(loadSceneFile(path, scene, error));
    EXPECT_EQ(error, "cannot read " + path + ": it is larger than 256 MiB");
}

}  // namespace
}  // namespace vrel
