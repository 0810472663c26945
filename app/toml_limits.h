#pragma once

// Bounds on what the TOML library would make of a text, found before the library sees it.
// The library builds the whole document as a tree of heap objects (some 75 to 240 bytes for
// each value, table or array) and walks and frees that tree recursively, one stack frame per
// level. Its own limit on nesting (TOML_MAX_NESTED_VALUES, set in cmake/tomlplusplus.cmake)
// covers lists and inline tables, not dotted keys: a key of a few hundred thousand segments
// (a.a.a...) overflows the stack. A scene reader checks both bounds here first and refuses a
// text that exceeds them.
//
// The scan knows only where strings and comments begin and end (the TOML 1.0 rules), so that
// their contents count for nothing; everything else is counted as it stands. Both figures are
// upper bounds for any text, valid or not, up to the point where the library would stop.

#include <cstddef>
#include <string_view>

namespace vrel {

struct TomlShape {
    // At least the number of tables, arrays and values the library would make: one for the
    // root, and one for each '=', ',', '[', '{' and '.' outside strings and comments (a value
    // follows an '=' or a ',' or opens a list; each dot of a key or header adds a table).
    std::size_t nodeBound = 1;
    // The most dots in one run of key segments ("a.b.c" has 2), and the 1-based line where that
    // run is: a bound on the depth a key or table header adds. A run is broken by anything
    // that cannot continue a key (a newline, '=', a bracket, a brace, a comma, a comment ...).
    int longestKeyDots = 0;
    int longestKeyLine = 0;
};

TomlShape measureToml(std::string_view text);

}  // namespace vrel
