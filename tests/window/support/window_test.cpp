/*
 * Test helpers that drive a real GTK and WebKit window under either X11 or headless Weston,
 * choosing the route afresh at each call through onWayland(). evaluate runs a script
 * asynchronously and spins the main loop until its callback marks a shared result done;
 * waitForValue, clickOnWayland and clickElement all build on it. On X11, input and screenshots go
 * through external commands run by mustRun under a 15-second bound, with xdotool and import. On
 * Wayland, keys become application actions or GTK key bindings, clicks become an element's click()
 * or a button's activation, and screenshots come from weston-screenshooter. clickAt takes the
 * window's surface coordinates, so the Wayland click subtracts the surface transform and
 * clickElement adds it.
 */
#include "window/support/window_test.hpp"

#include "app/builtin.hpp"
#include "app/launcher_app.hpp"
#include "demo/route.hpp"
#include "rules/rendering.hpp"

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/native.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vorlia::test {

std::optional<std::string> evaluate(WebKitWebView* web, const std::string& script,
                                    std::chrono::milliseconds timeout) {
    // Shared between the caller and the callback, so the callback can still write into it after a
    // timed-out wait has returned.
    struct Result {
        bool done = false;
        std::optional<std::string> json;
    };
    auto result = std::make_shared<Result>();
    // The heap-held shared_ptr travels as the callback's user data; the callback adopts it with a
    // unique_ptr and frees it, keeping Result alive however late the answer comes.
    auto* holder = new std::shared_ptr<Result>(result);
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            // A null value means the script threw; json then stays empty, and the caller sees
            // nothing even though done is set.
            if (value != nullptr) {
                // jsc_value_to_json gives null for undefined, which is then reported as the text
                // "undefined".
                GText json(jsc_value_to_json(value, 0));
                (*r)->json = json ? std::string(json.get()) : std::string("undefined");
                g_object_unref(value);
            }
            g_clear_error(&error);
            (*r)->done = true;
        },
        holder);
    // The runUntil outcome is ignored: on timeout json is still empty, so the empty optional is
    // the timeout signal.
    runUntil([&] { return result->done; }, timeout);
    return result->json;
}

bool waitForValue(WebKitWebView* web, const std::string& script, const std::string& expected,
                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt is bounded by 5s, so the loop can overrun the deadline by up to about 5.1s.
        // An empty result never equals expected, and expected is JSON text, such as "\"ready\""
        // for a string.
        if (evaluate(web, script, 5s) == expected) {
            return true;
        }
        runFor(100ms);
    }
    return false;
}

bool onWayland() {
    // A test may ask before its application has opened the display.
    if (gdk_display_get_default() == nullptr) {
        // gtk_init opens the default display so the type check below has a display to test.
        gtk_init();
    }
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

unsigned long xWindowId(Gtk::Window& window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
    // Gives 0 while the window has no surface yet, and for any non-X11 surface.
    return surface != nullptr && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

namespace {

// Runs a command, bounded by the kit: a focus or a screenshot that never
// comes must fail the test, not hang it.
void mustRun(const std::string& command, const std::filesystem::path& folder = {}) {
    // The folder, when given, is the command's working folder; the screenshot code relies on this.
    const CommandResult result = runCommand(command, 15s, folder);
    EXPECT_TRUE(result.succeeded()) << command << ": " << result.failure;
}

// Headless Weston has no seat that a test could type or click into, so on
// Wayland a key reaches the window as what it is bound to there: an
// application shortcut activates its action, and a dialog's keys move the
// focus or activate a button as GTK's own key bindings do.
void pressOnWayland(Gtk::Window& window, const std::string& combo) {
    std::string accel;
    std::string key = combo;
    // Each pass moves the text before a '+' into accel and erases it, so "ctrl+shift+r" becomes
    // "<Control><Shift>r". Any other modifier is wrapped as written, so "alt" becomes "<alt>".
    for (std::size_t plus; (plus = key.find('+')) != std::string::npos; key.erase(0, plus + 1)) {
        const std::string modifier = key.substr(0, plus);
        accel += modifier == "ctrl" ? "<Control>" : modifier == "shift" ? "<Shift>" : "<" + modifier + ">";
    }
    accel += key;
    if (Glib::RefPtr<Gtk::Application> app = window.get_application()) {
        // When several actions share the accelerator, only the first is activated.
        const std::vector<Glib::ustring> actions = app->get_actions_for_accel(accel);
        if (!actions.empty()) {
            EXPECT_TRUE(
                gtk_widget_activate_action(GTK_WIDGET(window.gobj()), actions.front().c_str(), nullptr))
                << actions.front();
            return;
        }
    }
    // Keys with no bound action fall back to the focused widget and the window's own key-binding
    // signals.
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window.gobj()));
    if (accel == "Return") {
        // If nothing is focused, or the focused widget will not activate, the window's default
        // widget gets the key instead.
        if (focus == nullptr || !gtk_widget_activate(focus)) {
            g_signal_emit_by_name(window.gobj(), "activate-default");
        }
    } else if (accel == "Tab") {
        window.child_focus(Gtk::DirectionType::TAB_FORWARD);
    } else if (accel == "space") {
        g_signal_emit_by_name(window.gobj(), "activate-focus");
    } else if (accel == "Escape" && GTK_IS_DIALOG(window.gobj())) {
        g_signal_emit_by_name(window.gobj(), "close");
    } else {
        ADD_FAILURE() << "no way to press " << combo << " on Wayland";
    }
}

// Nor a pointer: a click on the page is the clicked element's own click(),
// which the engine runs as a user gesture, so that links, forms and
// window.open take the roads a real click takes; a click on a button
// activates it.
void clickOnWayland(Gtk::Window& window, double x, double y) {
    double surfaceX = 0;
    double surfaceY = 0;
    // The surface transform is the window widget's offset inside its surface. For example, with an
    // offset of (24,24), a click at (124,74) picks the point (100,50).
    gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &surfaceX, &surfaceY);
    GtkWidget* target =
        gtk_widget_pick(GTK_WIDGET(window.gobj()), x - surfaceX, y - surfaceY, GTK_PICK_DEFAULT);
    // Walks up from the picked widget, so a click landing on an inner child still reaches its web
    // view or button.
    for (GtkWidget* w = target; w != nullptr; w = gtk_widget_get_parent(w)) {
        if (WEBKIT_IS_WEB_VIEW(w)) {
            graphene_point_t inWindow{static_cast<float>(x - surfaceX), static_cast<float>(y - surfaceY)};
            graphene_point_t inView{};
            ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(window.gobj()), w, &inWindow, &inView));
            // Returns false when no element is at the point, which fails the expectation below.
            const std::string script = "(() => { const e = document.elementFromPoint(" +
                                       std::to_string(inView.x) + ", " + std::to_string(inView.y) +
                                       "); if (e) { e.click(); } return !!e; })()";
            EXPECT_EQ(evaluate(WEBKIT_WEB_VIEW(w), script), "true")
                << "nothing to click at " << x << "," << y;
            return;
        }
        if (GTK_IS_BUTTON(w)) {
            gtk_widget_activate(w);
            return;
        }
    }
    ADD_FAILURE() << "no way to click " << (target != nullptr ? G_OBJECT_TYPE_NAME(target) : "nothing")
                  << " on Wayland";
}

} // namespace

void pressKeys(Gtk::Window& window, const std::string& keys) {
    if (onWayland()) {
        std::istringstream combos(keys);
        // On Wayland each whitespace-separated combo is pressed on its own, with a pause after
        // each. On X11 the whole string goes to xdotool at once.
        for (std::string combo; combos >> combo;) {
            pressOnWayland(window, combo);
            runFor(200ms);
        }
        return;
    }
    // Waits up to 5s for the window to be realised; if it never is, the id below is "0" and
    // xdotool reports the failure.
    runUntil([&] { return xWindowId(window) != 0; }, 5s);
    const std::string id = std::to_string(xWindowId(window));
    mustRun("xdotool windowfocus --sync " + id);
    runFor(200ms);
    mustRun("xdotool key --clearmodifiers " + keys);
    runFor(200ms);
}

void clickAt(Gtk::Window& window, int x, int y) {
    if (onWayland()) {
        clickOnWayland(window, x, y);
        runFor(200ms);
        return;
    }
    runUntil([&] { return xWindowId(window) != 0; }, 5s);
    const std::string id = std::to_string(xWindowId(window));
    mustRun("xdotool windowfocus --sync " + id);
    mustRun("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
            " click 1");
    runFor(200ms);
}

void clickElement(Gtk::Window& window, WebKitWebView* web, const std::string& id) {
    // The centre of the element's box, rounded, returned as a JSON string such as "\"120,45\"". A
    // missing id makes getElementById return null, so the script throws and the assertion below
    // fails.
    const auto json = evaluate(web, "(() => { const r = document.getElementById('" + id +
                                        "').getBoundingClientRect();"
                                        " return Math.round(r.left + r.width / 2) + ',' +"
                                        " Math.round(r.top + r.height / 2); })()");
    ASSERT_TRUE(json.has_value()) << id;
    int x = 0;
    int y = 0;
    // The quotes in the pattern match the quotes of the JSON string.
    ASSERT_EQ(std::sscanf(json->c_str(), "\"%d,%d\"", &x, &y), 2) << *json;
    graphene_point_t inView{static_cast<float>(x), static_cast<float>(y)};
    graphene_point_t inWindow{};
    // Converts view coordinates to window coordinates; adding the surface transform then gives the
    // surface coordinates that clickAt expects.
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(web), GTK_WIDGET(window.gobj()), &inView, &inWindow));
    double surfaceX = 0;
    double surfaceY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &surfaceX, &surfaceY);
    clickAt(window, static_cast<int>(inWindow.x + surfaceX), static_cast<int>(inWindow.y + surfaceY));
}

void resizeWindow(Gtk::Window& window, int width, int height) {
    if (onWayland()) {
        // The compositor leaves a floating window's size to the client.
        window.set_default_size(width, height);
    } else {
        runUntil([&] { return xWindowId(window) != 0; }, 5s);
        mustRun("xdotool windowsize --sync " + std::to_string(xWindowId(window)) + " " +
                std::to_string(width) + " " + std::to_string(height));
    }
    // Waits up to 10s on both displays; the outcome is not checked here.
    runUntil([&] { return window.get_width() == width && window.get_height() == height; }, 10s);
}

std::filesystem::path saveScreenshot(const std::string& name) {
    // On X11 the empty last component leaves the folder as screenshots itself.
    const std::filesystem::path folder =
        std::filesystem::path(VORLIA_BINARY_DIR) / "screenshots" / (onWayland() ? "wayland" : "");
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (name + ".png");
    // Removes any earlier picture so the existence check below cannot pass on a stale file.
    std::filesystem::remove(file);
    // Let the compositor catch up with the last frame.
    runFor(500ms);
    if (!onWayland()) {
        mustRun("import -window root " + file.string());
        return file;
    }
    // The compositor's own picture of its output, popups and dialogs
    // included, as on X11; weston-screenshooter names it after the time,
    // in its working folder.
    TempFolder shot;
    // The tool names its file after the time, so a fresh temporary folder leaves exactly that file
    // to be found.
    mustRun("weston-screenshooter", shot.path());
    // Every file in the folder is copied onto the same target, so the last one copied wins.
    for (const auto& entry : std::filesystem::directory_iterator(shot.path())) {
        std::filesystem::copy_file(entry.path(), file, std::filesystem::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
    return file;
}

std::vector<std::array<int, 3>> picturePixels(const std::filesystem::path& png) {
    GError* raw = nullptr;
    const Handle<GdkTexture> texture(gdk_texture_new_from_filename(png.c_str(), &raw));
    const Handle<GError> error(raw);
    if (!texture) {
        ADD_FAILURE() << png << ": " << (error ? error->message : "");
        return {};
    }
    const int width = gdk_texture_get_width(texture.get());
    const int height = gdk_texture_get_height(texture.get());
    // Four bytes per pixel with a row stride of width × 4; a 10×2 picture needs 80 bytes.
    std::vector<guchar> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    gdk_texture_download(texture.get(), bytes.data(), static_cast<gsize>(width) * 4);
    std::vector<std::array<int, 3>> pixels;
    pixels.reserve(bytes.size() / 4);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        // cairo's ARGB32 in memory: blue, green, red, alpha.
        pixels.push_back({bytes[i + 2], bytes[i + 1], bytes[i]});
    }
    return pixels;
}

Config localConfig(const std::string& origin, const std::filesystem::path& folder) {
    Config c = configFor("127.0.0.1", "localhost", "7.3.1",
                         Folders{folder / "data", folder / "cache", folder / "state"});
    c.gameStartURL = origin + "/act_web_tiyan/index.html?launcher=1";
    c.updateBaseURL = origin + "/download/";
    c.applicationId = "io.vorlia.WindowTest";
    c.timing.automaticCheckDelay = std::chrono::hours(1); // no update check unless a test asks
    return c;
}

void launchInProcess(Glib::RefPtr<Gtk::Application>& app, std::unique_ptr<LauncherApp>& launcher,
                     const Config& config, UriOpener& opener, const std::function<void(LauncherApp&)>& made) {
    // NON_UNIQUE keeps the application from seeking a single running instance under the same id.
    app = Gtk::Application::create(config.applicationId, Gio::Application::Flags::NON_UNIQUE);
    launcher = std::make_unique<LauncherApp>(app, config, opener, demo::standInHooks(config));
    // Registration runs startup, and the game window is expected to exist once it has; made then
    // sees the launcher before activate presents the window.
    app->register_application();
    ASSERT_NE(launcher->game(), nullptr);
    if (made) {
        made(*launcher);
    }
    app->activate();
    Gtk::Window& window = launcher->game()->window();
    // Waits with runUntil's default timeout until the window is mapped and has a width.
    ASSERT_TRUE(runUntil([&] { return window.get_mapped() && window.get_width() > 0; }));
}

int runLauncherChild(const std::string& childArgs) {
    std::istringstream in(childArgs);
    std::string origin;
    std::string folder;
    std::string appId;
    in >> origin >> folder >> appId;
    Config config = localConfig(origin, folder);
    config.applicationId = appId;
    return runLauncher(config, demo::standInHooks(config));
}

Process startDemoLauncher(const StandIn& hosts, const std::filesystem::path& home, const Settings& extra) {
    DemoLauncherOptions options;
    options.proxyURL = hosts.proxyURL();
    options.certificate = hosts.certificateFile();
    options.home = home;
    options.extra = extra;
    // The rendering settings this process made for itself are left out of the child's environment.
    options.without = playerRenderingSettings();
    return startDemoLauncher(options);
}

void WindowTest::SetUp() {
    // One registered application per test, fresh for each SetUp.
    app = Gtk::Application::create("io.vorlia.WindowTest", Gio::Application::Flags::NON_UNIQUE);
    app->register_application();
}

void WindowTest::TearDown() {
    // Lets pending main-loop work run before the application is released.
    runFor(100ms);
    app.reset();
}

} // namespace vorlia::test
