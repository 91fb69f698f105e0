// Key-to-pixel latency of whatever window holds the page on an X display:
// presses keys through XTest and watches one pixel of the window until the
// page's answer (the colour that key gives the whole scene) is on screen.
// Woken by the X Damage extension on the root window, so it reads the pixel
// only when something was drawn and costs nothing in between; the pixel is
// read from the root window, as the screen shows it, whatever the
// contestant's visual.
//
//   vorlia-input-latency --presses N [--timeout-ms MS] [--seed S]
//
// Each press waits a random 100-300 ms after the one before has ended, then
// presses one of the keys a, s, d in turn (released at once) and waits for
// that key's colour at three quarters of the window's width and height
// (clear of both contestants' own bars and of the page's panel). One JSON
// object a line on standard output per press: its key, when it was sent
// (wall clock, seconds) and the latency in milliseconds, or null when the
// colour did not come within the timeout (a lost press). Three colours in
// turn, so that a lost press never leaves the next press's colour on
// screen already. The page's side is bench/input-latency.sh's addition.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include "x_pixels.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Key {
    const char* name;
    unsigned char red, green, blue;
};
// The page's addition gives the scene the same colours: none of them is in
// the stand-in's scene.
constexpr std::array<Key, 3> keys{{{"a", 255, 0, 255}, {"s", 0, 255, 0}, {"d", 0, 255, 255}}};

using xpixels::channel;
using xpixels::destroyImage;
using xpixels::ignoreXError;
using xpixels::wallClock;

struct Colour {
    unsigned char red = 0, green = 0, blue = 0;
    // Within a few steps: a scaler or a dither may round the page's colour.
    bool near(const Key& key) const {
        const auto close = [](int a, int b) { return std::abs(a - b) <= 8; };
        return close(red, key.red) && close(green, key.green) && close(blue, key.blue);
    }
};

class Watch {
  public:
    bool open(std::string& why) {
        display_.reset(XOpenDisplay(nullptr));
        if (!display_) {
            why = "cannot open the X display";
            return false;
        }
        XSetErrorHandler(ignoreXError);
        root_ = DefaultRootWindow(display_.get());
        int error = 0;
        int major = 0;
        int minor = 0;
        int opcode = 0;
        if (!XDamageQueryExtension(display_.get(), &damageEvent_, &error)) {
            why = "the X display has no Damage extension";
            return false;
        }
        if (!XTestQueryExtension(display_.get(), &opcode, &error, &major, &minor)) {
            why = "the X display has no XTest extension";
            return false;
        }
        damage_ = XDamageCreate(display_.get(), root_, XDamageReportNonEmpty);
        return findWindow(why);
    }

    ~Watch() {
        if (damage_ != 0) {
            XDamageDestroy(display_.get(), damage_);
        }
    }

    // The largest mapped top-level window, the topmost of equals: the
    // contestant's, the only program on the display.
    bool findWindow(std::string& why) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_.get(), root_, &rootReturn, &parent, &children, &count) == 0) {
            why = "cannot list the display's windows";
            return false;
        }
        const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
        long best = 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display_.get(), children[i], &a) == 0 || a.map_state != IsViewable ||
                a.c_class != InputOutput) {
                continue;
            }
            const long area = static_cast<long>(a.width) * a.height;
            if (area >= best && area > 0) {
                best = area;
                window_ = children[i];
                x_ = a.x + a.width * 3 / 4;
                y_ = a.y + a.height * 3 / 4;
                width_ = a.width;
                height_ = a.height;
            }
        }
        if (window_ == 0) {
            why = "no window is on screen";
            return false;
        }
        // The keys go to this window: the focus, and the pointer over it for
        // toolkits that follow the pointer.
        XSetInputFocus(display_.get(), window_, RevertToParent, CurrentTime);
        XTestFakeMotionEvent(display_.get(), -1, x_, y_, CurrentTime);
        XSync(display_.get(), False);
        return true;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    std::optional<Colour> probe() const {
        const std::unique_ptr<XImage, void (*)(XImage*)> image(
            XGetImage(display_.get(), root_, x_, y_, 1, 1, AllPlanes, ZPixmap), destroyImage);
        if (!image) {
            return std::nullopt;
        }
        const unsigned long pixel = XGetPixel(image.get(), 0, 0);
        return Colour{channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                      channel(pixel, image->blue_mask)};
    }

    // Forgets what was drawn so far, so that the next damage event is news.
    // The events go first: the extension reports only when the damage turns
    // from empty to not, so an event dropped after the subtraction would
    // leave the damage standing and silence every later drawing.
    void drain() {
        XSync(display_.get(), False);
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
        }
        XDamageSubtract(display_.get(), damage_, None, None);
        XFlush(display_.get());
    }

    void press(const char* name) {
        const KeyCode code = XKeysymToKeycode(display_.get(), XStringToKeysym(name));
        XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
        XFlush(display_.get());
    }

    // Waits until something is drawn or `deadline` passes; false at the deadline.
    bool awaitDamage(Clock::time_point deadline) {
        for (;;) {
            while (XPending(display_.get()) > 0) {
                XEvent event;
                XNextEvent(display_.get(), &event);
                if (event.type == damageEvent_ + XDamageNotify) {
                    XDamageSubtract(display_.get(), damage_, None, None);
                    XFlush(display_.get());
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{ConnectionNumber(display_.get()), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

  private:
    std::unique_ptr<Display, int (*)(Display*)> display_{nullptr, XCloseDisplay};
    Window root_ = 0;
    Window window_ = 0;
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
    int damageEvent_ = 0;
    Damage damage_ = 0;
};

int usage() {
    std::fprintf(stderr, "usage: vorlia-input-latency --presses N [--timeout-ms MS] [--seed S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int presses = 0;
    int timeoutMs = 3000;
    unsigned long seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--presses") {
            presses = static_cast<int>(value);
        } else if (option == "--timeout-ms") {
            timeoutMs = static_cast<int>(value);
        } else if (option == "--seed") {
            seed = static_cast<unsigned long>(value);
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0 || presses < 1 || timeoutMs < 1) {
        return usage();
    }
    Watch watch;
    std::string why;
    if (!watch.open(why)) {
        std::fprintf(stderr, "vorlia-input-latency: %s\n", why.c_str());
        return 1;
    }
    std::fprintf(stderr, "vorlia-input-latency: window %dx%d, %d presses\n", watch.width(), watch.height(),
                 presses);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::uniform_int_distribution<int> gap(100, 300);
    for (int i = 0; i < presses; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        const Key& key = keys[static_cast<std::size_t>(i) % keys.size()];
        watch.drain();
        const auto before = watch.probe();
        if (before && before->near(key)) {
            // Never counted as fast: the colour was there before the press.
            std::fprintf(stderr, "press %d: the colour of %s was on screen before the press\n", i, key.name);
        }
        const double sentAt = wallClock();
        const auto start = Clock::now();
        watch.press(key.name);
        const auto deadline = start + std::chrono::milliseconds(timeoutMs);
        std::optional<double> latency;
        std::optional<Colour> seen = before;
        while (!(before && before->near(key)) && watch.awaitDamage(deadline)) {
            seen = watch.probe();
            if (seen && seen->near(key)) {
                latency = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (!latency) {
            seen = watch.probe(); // what the screen showed when the press was given up
        }
        if (latency) {
            std::printf("{\"press\":%d,\"key\":\"%s\",\"sentAt\":%.4f,\"latencyMs\":%.2f}\n", i, key.name,
                        sentAt, *latency);
        } else {
            std::printf("{\"press\":%d,\"key\":\"%s\",\"sentAt\":%.4f,\"latencyMs\":null,\"seen\":\"#%02x%"
                        "02x%02x\"}\n",
                        i, key.name, sentAt, seen ? seen->red : 0, seen ? seen->green : 0,
                        seen ? seen->blue : 0);
        }
        std::fflush(stdout);
    }
    return 0;
}
