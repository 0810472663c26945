#pragma once

// Helpers for the vrel-render tests: SHA-256 through OpenSSL's libcrypto, scratch directories,
// running the tool without a shell, and reading its PPM output back into pixel words.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vrel::test {

// Lower-case hex SHA-256 of a byte string.
inline std::string sha256Hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return "<no digest>";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// The frame hash: SHA-256 of the 32-bit pixel words, each little-endian, row after row from
// the top. The bytes are spelled out so the hash does not depend on the machine's byte order.
inline std::string hashWords(const std::uint32_t* words, std::size_t count) {
    std::vector<unsigned char> bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> 8 * b);
    }
    return sha256Hex(bytes.data(), bytes.size());
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh empty directory, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/vrel-tool-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }

    std::string file(const std::string& name) const { return path + "/" + name; }
    // Names of everything in the directory, hidden files included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string path;
};

struct ToolRun {
    int exitCode = -1;  // -1 when the tool did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs vrel-render with the arguments (no shell, so no argument is ever reinterpreted), with
// standard output and error captured through files in `scratch`.
inline ToolRun runTool(const std::vector<std::string>& args, const ScratchDir& scratch) {
    const std::string outPath = scratch.file("tool-stdout.txt");
    const std::string errPath = scratch.file("tool-stderr.txt");
    std::vector<char*> argv;
    std::string program = VREL_RENDER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ToolRun run;
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

// The PPM header vrel-render writes for a width x height frame.
inline std::string ppmHeader(int width, int height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// The pixel words of a PPM that vrel-render wrote; empty when the file does not have exactly
// the expected header and size.
inline std::vector<std::uint32_t> readPpmWords(const std::string& path, int width, int height) {
    const std::string data = readFile(path);
    const std::string header = ppmHeader(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (data.compare(0, header.size(), header) != 0 || data.size() != header.size() + 3 * count) {
        return {};
    }
    std::vector<std::uint32_t> words(count);
    const auto* rgb = reinterpret_cast<const unsigned char*>(data.data() + header.size());
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    }
    return words;
}

}  // namespace vrel::test
