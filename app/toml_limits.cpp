#include "app/toml_limits.h"

namespace vrel {

namespace {

// Characters that may stand inside a run of key segments: bare-key characters and the
// whitespace allowed around dots. Bytes from 0x80 up also keep a run going, so that a library
// that took non-ASCII bare keys would still be bounded.
bool continuesKey(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ' ' || c == '\t' || c == '\r' || c >= 0x80;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    TomlShape run() {
        while (at_ < text_.size()) step();
        return shape_;
    }

  private:
    bool startsWith(std::string_view s) const { return text_.substr(at_, s.size()) == s; }

    void newline() {
        ++line_;
        keyDots_ = 0;
    }

    void step() {
        const char c = text_[at_];
        if (c == '"' || c == '\'') {
            // A quoted key segment keeps a run going, as a bare one does.
            skipString(c);
            return;
        }
        ++at_;
        if (c == '\n') {
            newline();
        } else if (c == '#') {
            while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        } else if (c == '.') {
            ++shape_.nodeBound;
            if (++keyDots_ > shape_.longestKeyDots) {
                shape_.longestKeyDots = keyDots_;
                shape_.longestKeyLine = line_;
            }
        } else if (!continuesKey(static_cast<unsigned char>(c))) {
            if (c == '=' || c == ',' || c == '[' || c == '{') ++shape_.nodeBound;
            keyDots_ = 0;
        }
    }

    // From an opening quote (" or ') to just past the closing one. A basic string (") takes
    // backslash escapes; a literal one (') none. A single-line string also ends at a newline,
    // where the library reports an error; a multi-line one (three quotes) ends at three quotes,
    // and up to two more quotes right after them belong to its content.
    void skipString(char quote) {
        const bool basic = quote == '"';
        const char triple[] = {quote, quote, quote};
        const std::string_view close(triple, 3);
        if (startsWith(close)) {
            at_ += 3;
            while (at_ < text_.size() && !startsWith(close)) skipStringCharacter(basic);
            if (at_ == text_.size()) return;
            at_ += 3;
            for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) {
                ++at_;
            }
            return;
        }
        ++at_;
        while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') {
            skipStringCharacter(basic);
        }
        if (at_ < text_.size() && text_[at_] == quote) ++at_;
    }

    // One character of a string's content; an escape takes the character after the backslash
    // with it, unless that is a single-line string's end of line.
    void skipStringCharacter(bool basic) {
        if (basic && text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') {
            ++at_;
        }
        if (text_[at_] == '\n') ++line_;
        ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
    int keyDots_ = 0;  // dots in the current run of key segments
    TomlShape shape_;
};

}  // namespace

TomlShape measureToml(std::string_view text) {
    return Scanner(text).run();
}

}  // namespace vrel
