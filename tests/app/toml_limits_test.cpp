// The bounds found before the TOML library sees a text: strings and comments count for nothing,
// dotted keys are measured by their dots, and the node bound is never below what the library
// really builds.

#include "app/toml_limits.h"

#include <gtest/gtest.h>
#include "app/toml_library.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vrel {
namespace {

struct Measured {
    const char* what;
    std::string text;
    std::size_t nodeBound;
    int keyDots;
    int keyLine;  // 0 where no key has a dot
};

const std::vector<Measured> kMeasured = {
    {"nothing", "", 1, 0, 0},
    {"one value", "a = 1\n", 2, 0, 0},
    {"a dotted key", "a.b.c = 1\n", 4, 2, 1},
    {"spaces around the dots", "a . b\t. c = 1\n", 4, 2, 1},
    {"quoted segments", "\"a.b\".'c.d'.e = 1\n", 4, 2, 1},
    {"dots in a basic string", "x = \"a.b.c.d\"\n", 2, 0, 0},
    {"dots in a literal string", "x = 'a.b=c,d[e{'\n", 2, 0, 0},
    {"an escaped quote in a string", "x = \"a\\\"b.c.d\"\n", 2, 0, 0},
    {"a comment", "# a.b.c.d = [1, 2]\n", 1, 0, 0},
    {"numbers in a list", "x = [1.5, 2.5]\n", 6, 1, 1},
    {"table headers", "[a.b.c]\n[[d.e]]\n", 7, 2, 1},
    {"a newline ends a run", "a.b\n.c.d = 1\n", 5, 2, 2},
    {"a multi-line string", "x = \"\"\"\na.b.c\n\"\"\"\ny.z = 1\n", 4, 1, 4},
    // Up to two quotes after the closing three belong to the string; the next line is keys.
    {"quotes closing a multi-line string", "x = \"\"\"q\"\"\"\"\"\na.b = 1\n", 4, 1, 2},
    {"a multi-line literal string", "x = '''\n'a.b.c'\n'''\n", 2, 0, 0},
    {"a string left open at the end of its line", "x = \"a.b.c\ny.z = 1\n", 4, 1, 2},
};

TEST(TomlLimits, MeasuresKeysAndValuesOutsideStringsAndComments) {
    for (const Measured& m : kMeasured) {
        SCOPED_TRACE(m.what);
        const TomlShape shape = measureToml(m.text);
        EXPECT_EQ(shape.nodeBound, m.nodeBound);
        EXPECT_EQ(shape.longestKeyDots, m.keyDots);
        EXPECT_EQ(shape.longestKeyLine, m.keyLine);
    }
}

// Tables, arrays and values under `node`, itself included.
std::size_t nodesIn(const toml::node& node) {
    std::size_t count = 1;
    if (const toml::table* table = node.as_table()) {
        for (auto&& [key, value] : *table) count += nodesIn(value);
    } else if (const toml::array* array = node.as_array()) {
        for (const toml::node& element : *array) count += nodesIn(element);
    }
    return count;
}

// On every text the library reads, the bound holds: the measured cases, documents that pack
// the most nodes into the fewest separators, and the example scenes.
TEST(TomlLimits, NodeBoundIsNeverBelowTheLibrarysNodes) {
    std::vector<std::string> texts;
    for (const Measured& m : kMeasured) texts.push_back(m.text);
    texts.push_back("a = [[[1]], [[2], []], {b.c = {d = [{}]}}]\n");
    texts.push_back("[[a.b]]\n[[a.b]]\nc.d.e = 1\n[x]\ny = {z = [1, 2, 3,]}\n");
    texts.push_back("a = []\nb = {}\nc = [{}]\n\"d\".'e'.f = \"\"\n");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VREL_SOURCE_DIR) + "/scenes")) {
        std::ifstream in(entry.path());
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const toml::parse_result document = toml::parse(text);
        if (!document) continue;  // a case the library refuses builds nothing to count
        EXPECT_GE(measureToml(text).nodeBound, nodesIn(document.table()));
    }
}

}  // namespace
}  // namespace vrel
