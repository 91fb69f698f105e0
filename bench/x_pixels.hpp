// What the benchmarks that read the X display's pixels share. Include it
// after Xlib's headers, only from a file that keeps Xlib's macros to itself.
#pragma once

#include <chrono>
#include <memory>

namespace xpixels {

// Wall-clock seconds since the epoch: the moments the drivers compare with
// the page's own.
inline double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A window may vanish between listing it and asking about it; Xlib's default
// handler would end the whole benchmark for that.
inline int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// XDestroyImage is a macro, which a deleter cannot name.
inline void destroyImage(XImage* image) {
    XDestroyImage(image);
}

using Picture = std::unique_ptr<XImage, void (*)(XImage*)>;

// A colour channel of a pixel, scaled to eight bits.
inline unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

} // namespace xpixels
