// DrawTextA: text into the bitmap of a memory context, rendered by SDL_ttf. SDL_ttf needs no
// video subsystem, so this works the same with the headless display.

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display.h"
#include "platform/internal.h"
#include "platform/win_api.h"

namespace {

constexpr int kFontPixels = 12;  // em size; about 7 px per character and 14 px per line

struct Font {
    bool tried = false;  // one attempt only: a missing font stays missing
    TTF_Font* font = nullptr;
};

void closeFont();

TTF_Font* monospacedFont() {
    static Font* const state = new Font();
    if (!state->tried) {
        state->tried = true;
        if (TTF_WasInit() != 0 || TTF_Init() == 0) {
            state->font = TTF_OpenFont(VREL_MONOSPACED_FONT, kFontPixels);
            if (state->font != nullptr) std::atexit(closeFont);
        }
    }
    return state->font;
}

void closeFont() {
    TTF_CloseFont(monospacedFont());
    TTF_Quit();
}

struct Clip {
    long long left, top, right, bottom;  // right and bottom exclusive
};

// Draws one line with its top-left corner at (x, y), black on opaque white, inside `clip`.
void drawLine(TTF_Font* font, const std::string& line, long long x, long long y, const Clip& clip,
              VrelBitmap& target) {
    const SDL_Color black{0, 0, 0, 255};
    const SDL_Color white{255, 255, 255, 255};
    SDL_Surface* glyphs = TTF_RenderText_Shaded(font, line.c_str(), black, white);
    if (glyphs == nullptr) return;
    SDL_Surface* words = SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(glyphs);
    if (words == nullptr) return;

    const long long left = std::max(clip.left, x);
    const long long right = std::min(clip.right, x + words->w);
    const long long top = std::max(clip.top, y);
    const long long bottom = std::min(clip.bottom, y + words->h);
    for (long long row = top; row < bottom; ++row) {
        const auto* from = reinterpret_cast<const std::uint32_t*>(
            static_cast<const unsigned char*>(words->pixels) + (row - y) * words->pitch);
        std::uint32_t* to = target.pixels + row * target.width;
        for (long long column = left; column < right; ++column) {
            to[column] = from[column - x] & 0x00FFFFFFu;
        }
    }
    SDL_FreeSurface(words);
}

}  // namespace

int vrel::platform::textLineHeight() {
    TTF_Font* font = monospacedFont();
    return font != nullptr ? TTF_FontLineSkip(font) : 0;
}

int DrawTextA(HDC handle, LPCSTR text, int length, RECT* rect, UINT /*format*/) {
    VrelDeviceContext* dc = vrel::platform::detail::liveDeviceContext(handle);
    if (dc == nullptr || dc->kind != VrelDeviceContext::Kind::Memory || text == nullptr ||
        rect == nullptr) {
        return 0;
    }
    TTF_Font* font = monospacedFont();
    if (font == nullptr) return 0;
    VrelBitmap& target = *dc->bitmap;
    const Clip clip{std::max<long long>(rect->left, 0), std::max<long long>(rect->top, 0),
                    std::min<long long>(rect->right, target.width),
                    std::min<long long>(rect->bottom, target.height)};

    const std::size_t size = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    const int lineHeight = TTF_FontLineSkip(font);
    long long y = rect->top;
    int lines = 0;
    for (std::size_t start = 0; start <= size;) {
        const char* newline = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const std::size_t end = newline != nullptr ? static_cast<std::size_t>(newline - text) : size;
        std::string line(text + start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a CR LF pair is one break
        if (!line.empty() && y < clip.bottom && clip.left < clip.right) {
            drawLine(font, line, rect->left, y, clip, target);
        }
        ++lines;
        y += lineHeight;
        start = end + 1;
    }
    return lines * lineHeight;
}
