// The image files and the write-then-rename output, in process, on a small hand-made frame
// whose pixels tell the channels and the rows apart.

#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test_support.h"
#include "tools/demo_frame.h"
#include "tools/image_writer.h"

namespace vrel::test {
namespace {

// 3 x 2: every channel value differs from its neighbours, so a swapped channel, a flipped row
// or a wrong stride shows.
class SmallFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(allocateFrameImage(frame, 3, 2));
        // Each word is 0x00RRGGBB, rows from the top: 0x00FF8000 becomes the bytes FF 80 00 that
        // open rgb below.
        const std::uint32_t words[6] = {0x00FF8000, 0x000000FF, 0x00123456,
                                        0x00FFFFFF, 0x00000000, 0x00ABCDEF};
        std::copy(words, words + 6, frame.words.get());
        ASSERT_FALSE(dir.path.empty());
    }

    // Writes the frame through an AtomicFile, as the tool does.
    void write(const std::string& path, bool ppm) {
        AtomicFile file;
        std::string error;
        // A failed ASSERT returns from this helper only, so the calling test still runs its next
        // line.
        ASSERT_TRUE(file.open(path, error)) << error;
        ASSERT_TRUE(ppm ? writePpm(file.stream(), frame, error) : writePng(file.stream(), frame, error))
            << error;
        ASSERT_TRUE(file.commit(error)) << error;
    }

    // The length is given because the bytes include zeros: without it the string would stop after
    // FF 80. 3 x 2 pixels of 3 bytes make 18.
    const std::string rgb = std::string("\xFF\x80\x00\x00\x00\xFF\x12\x34\x56"
                                        "\xFF\xFF\xFF\x00\x00\x00\xAB\xCD\xEF",
                                        18);
    FrameImage frame;
    ScratchDir dir;
};

TEST_F(SmallFrame, PpmIsTheExactHeaderThenRgbBytes) {
    write(dir.file("f.ppm"), true);
    // Comparing the whole file also rules out row padding and trailing bytes: 11 header bytes and
    // 18 pixel bytes.
    EXPECT_EQ(readFile(dir.file("f.ppm")), "P6\n3 2\n255\n" + rgb);
}

TEST_F(SmallFrame, PngReadsBackAsTheSameRgbBytes) {
    write(dir.file("f.png"), false);
    png_image image{};
    // libpng checks the version before it reads, and needs the other fields zeroed.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("f.png").c_str())) << image.message;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Set after the header is read, since that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which works from it: 18 bytes here.
    image.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    // A row stride of 0 means tightly packed rows, 9 bytes each, as in rgb.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(pixels, rgb);
}

TEST_F(SmallFrame, CommittedFileHasTheUsualPermissions) {
    // mkstemp makes a private file; the rename must not carry that over to the output.
    const mode_t previous = ::umask(022);
    write(dir.file("f.ppm"), true);
    ::umask(previous);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("f.ppm").c_str(), &info), 0);
    // The mask drops the file type bits. 0666 less the umask 022 is 0644; mkstemp's own 0600 would
    // fail.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AtomicFile, NameShowsTheOldFileUntilCommit) {
    ScratchDir dir;
    { std::ofstream(dir.file("f.txt")) << "old"; }
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("f.txt"), error)) << error;
    std::fputs("new", file.stream());
    // Without the flush the new text could still sit in the stdio buffer, and the next check would
    // pass even if the stream wrote straight to f.txt.
    std::fflush(file.stream());
    EXPECT_EQ(readFile(dir.file("f.txt")), "old");
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(readFile(dir.file("f.txt")), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.txt"});
}

TEST(AtomicFile, UncommittedFileLeavesNothing) {
    ScratchDir dir;
    {
        AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.open(dir.file("f.txt"), error)) << error;
        std::fputs("half", file.stream());
        EXPECT_EQ(dir.entries().size(), 1u) << "the temporary file sits beside the target";
    }
    // The inner scope has ended, so the destructor has run without a commit and must have removed
    // the temporary file.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(AtomicFile, RelativeNameGoesToTheWorkingDirectory) {
    ScratchDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    AtomicFile file;
    std::string error;
    // Results are kept, not asserted, until the working directory is restored: an ASSERT here
    // would return early and leave later tests in the scratch directory.
    const bool opened = file.open("f.txt", error);
    const bool committed = opened && file.commit(error);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(committed) << error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.txt"});
}

struct PathCase {
    const char* path;
    bool ppm;
};

// Case is ignored, but the dot is required and the suffix must end the whole path.
TEST(ImagePath, PpmOnlyForTheSuffix) {
    const PathCase cases[] = {
        {"f.ppm", true},     {"out/f.ppm", true}, {"F.PPM", true},      {".ppm", true},
        {"f.png", false},    {"f.ppm.png", false}, {"ppm", false},      {"f_ppm", false},
        {"f.ppm/x", false},  {"f", false},         {"f.pgm", false},
    };
    for (const PathCase& c : cases) EXPECT_EQ(isPpmPath(c.path), c.ppm) << c.path;
}

// The sides are long long so that the table can hold values beyond 32 bits.
struct SizeCase {
    long long width;
    long long height;
    bool renderable;
};

// 16384 x 16384 is 2^28 pixels and passes; one more row fails. 65536 x 1 has few pixels but too
// long a side. For 2^32 x 2^32 the product, 2^64, does not fit in 64 bits.
TEST(FrameSize, LimitsPerSideAndPixelCount) {
    const SizeCase cases[] = {
        {1, 1, true},           {224, 161, true},           {65535, 4096, true},
        {16384, 16384, true},   {16384, 16385, false},      {65535, 65535, false},
        {0, 10, false},         {10, 0, false},             {-1, 10, false},
        {65536, 1, false},      {1, 65536, false},          {1LL << 32, 1LL << 32, false},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(isRenderableSize(c.width, c.height), c.renderable) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace vrel::test
