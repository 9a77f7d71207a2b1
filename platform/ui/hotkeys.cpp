/*
 * Grabs keys on the X11 root window and passes their presses to one handler. Registering turns
 * each virtual key into a keysym and then a keycode, sends the grabs for all keys, and only then
 * reads the answers; the keys that succeeded go into a shared list. The event filter compares
 * incoming key presses with that list and hands a match to DeliverHotKey, which calls the handler.
 * Unregistering looks a key up in the same list to release it. List, handler and event time are
 * plain statics without locks.
 */
#include "platform/ui/hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

HotKeyHandlerFunction& Handler() {
    static HotKeyHandlerFunction handler;
    return handler;
}

// A grabbed key in both forms: the caller's key and shift state, by which it is unregistered, and
// the X keycode and modifiers, by which presses are matched and the grab is released.
struct Grab {
    unsigned virtualKey;
    unsigned shift;
    unsigned keycode;
    unsigned xModifiers;
};
std::vector<Grab>& Grabs() {
    static std::vector<Grab> grabs;
    return grabs;
}

// The lock keys' masks the grab is repeated with: none, CapsLock, NumLock, both.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Null off X11, which makes registering answer false for each key and releasing send nothing.
QNativeInterface::QX11Application* X11() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    return qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

Display* X11Display() {
    auto* x11 = X11();
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t* X11Connection() {
    auto* x11 = X11();
    return x11 ? x11->connection() : nullptr;
}

// A key's grab or release in every lock variant on the application's connection, sent; each
// request's answer is checked on its own: the process's Xlib error handler, which every
// connection shares (the screen recorder's grab threads included), is never swapped.
struct Sent {
    xcb_void_cookie_t cookies[std::size(kLockVariants)];
};

// X matches a grab's modifiers exactly, so a grab for plain Ctrl misses Ctrl with NumLock on. For
// Ctrl (mask 4) the four requests carry 4, 6, 20 and 22.
Sent SendGrabs(xcb_connection_t* c, xcb_window_t root, unsigned keycode, unsigned mods, bool grab) {
    Sent sent{};
    size_t n = 0;
    for (unsigned lock : kLockVariants)
        sent.cookies[n++] =
            grab ? xcb_grab_key_checked(c, 1, root, uint16_t(mods | lock), xcb_keycode_t(keycode),
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
                 : xcb_ungrab_key_checked(c, xcb_keycode_t(keycode), root, uint16_t(mods | lock));
    return sent;
}

// True when no request of `sent` failed. The first check waits for the server to have answered
// everything sent before it (one round trip for all the keys sent together); the rest are read.
bool Succeeded(xcb_connection_t* c, const Sent& sent) {
    // There is no early exit: each cookie's answer has to be collected, and each error returned
    // belongs to the caller, who frees it.
    bool ok = true;
    for (const xcb_void_cookie_t cookie : sent.cookies)
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            ok = false;
            std::free(error);
        }
    return ok;
}

// A release needs no answer: a key not grabbed is let go of without an error, and any error
// there is is dropped rather than reported as an event.
void Release(xcb_connection_t* c, xcb_window_t root, unsigned keycode, unsigned mods) {
    const Sent sent = SendGrabs(c, root, keycode, mods, false);
    for (const xcb_void_cookie_t cookie : sent.cookies)
        xcb_discard_reply(c, cookie.sequence);
}

// Shift+Alt, 1 | 2 here, becomes ShiftMask | Mod1Mask, which is 9.
unsigned XModifiersOf(unsigned shift) {
    unsigned m = 0;
    if (shift & ShiftKey) m |= ShiftMask;
    if (shift & CtrlKey) m |= ControlMask;
    if (shift & AltKey) m |= Mod1Mask;
    return m;
}

unsigned long eventTime = 0;

class HotKeyFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit only flags a sent event and is not part of the type.
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
        auto* key = static_cast<xcb_key_press_event_t*>(message);
        // Drops the lock keys' bits, as the list holds modifiers without them: Ctrl with NumLock
        // arrives as 20 and compares as 4.
        const unsigned mods = key->state & (ShiftMask | ControlMask | Mod1Mask);
        for (const Grab& g : Grabs())
            if (g.keycode == key->detail && g.xModifiers == mods) {
                eventTime = key->time;
                // The entry is not read again after this call, so the handler may register or
                // unregister keys, which changes the list being walked.
                const bool consumed = DeliverHotKey(g.virtualKey, HotKeyModifiers(g.shift));
                eventTime = 0;
                return consumed;
            }
        return false;
    }
};

} // namespace

// The two numberings order the keys differently: Ctrl+Alt is 4 | 2 = 6 as a shift state and 2 | 1
// = 3 as modifiers. ShiftFromModifiers is the inverse.
unsigned HotKeyModifiers(unsigned shift) noexcept {
    return ((shift & ShiftKey) ? 4u : 0u) | ((shift & CtrlKey) ? 2u : 0u) |
           ((shift & AltKey) ? 1u : 0u);
}

unsigned ShiftFromModifiers(unsigned modifiers) noexcept {
    return ((modifiers & 4) ? unsigned(ShiftKey) : 0u) |
           ((modifiers & 2) ? unsigned(CtrlKey) : 0u) | ((modifiers & 1) ? unsigned(AltKey) : 0u);
}

void SetHotKeyHandler(HotKeyHandlerFunction handler) {
    Handler() = std::move(handler);
}

unsigned long HotKeyEventTime() noexcept {
    return eventTime;
}

// The handler gets references to local copies. Only a key set to 0 is looked at afterwards; a
// changed shift state has no effect.
bool DeliverHotKey(unsigned virtualKey, unsigned modifiers) {
    if (!Handler()) return false;
    unsigned key = virtualKey;
    unsigned shift = ShiftFromModifiers(modifiers);
    Handler()(key, shift);
    return key == 0;
}

void InstallHotKeyHook() {
    static HotKeyFilter* filter = nullptr;
    // Without an application object the filter stays null, so a later call can still install it.
    if (filter || !qApp) return;
    filter = new HotKeyFilter;
    qApp->installNativeEventFilter(filter);
}

unsigned long KeysymOfVirtualKey(unsigned vk) noexcept {
    // Letters map to the lower-case keysyms, since Shift is asked for through the modifiers. Each
    // range is consecutive in X too, so an offset is enough: 0x74 gives XK_F1 + 4, which is XK_F5.
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70); // F1 .. F24
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    switch (vk) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0D:
        return XK_Return;
    case 0x13:
        return XK_Pause;
    case 0x1B:
        return XK_Escape;
    case 0x20:
        return XK_space;
    case 0x21:
        return XK_Prior;
    case 0x22:
        return XK_Next;
    case 0x23:
        return XK_End;
    case 0x24:
        return XK_Home;
    case 0x25:
        return XK_Left;
    case 0x26:
        return XK_Up;
    case 0x27:
        return XK_Right;
    case 0x28:
        return XK_Down;
    case 0x2C:
        return XK_Print;
    case 0x2D:
        return XK_Insert;
    case 0x2E:
        return XK_Delete;
    case 0x91:
        return XK_Scroll_Lock;
    default:
        return 0;
    }
}

// The result has one entry for each key given, in the same order; keys that cannot be asked for
// stay false.
std::vector<bool> RegisterGlobalHotKeys(unsigned shift, const std::vector<unsigned>& virtualKeys) {
    std::vector<bool> grabbed(virtualKeys.size(), false);
    Display* display = X11Display();
    xcb_connection_t* connection = X11Connection();
    if (!display || !connection) return grabbed;
    const unsigned mods = XModifiersOf(shift);
    const auto root = xcb_window_t(DefaultRootWindow(display));
    // What Xlib holds back goes out first.
    XFlush(display);
    // A request that was sent, with its place in virtualKeys: skipped keys leave gaps, so of three
    // keys with the second unknown, indices 0 and 2 are kept.
    struct Asked {
        size_t index;
        unsigned keycode;
        Sent sent;
    };
    std::vector<Asked> asked;
    for (size_t i = 0; i < virtualKeys.size(); ++i) {
        const unsigned long keysym = KeysymOfVirtualKey(virtualKeys[i]);
        // The keycode is 0 too when the current keyboard layout has no key for the keysym.
        const unsigned keycode = keysym ? XKeysymToKeycode(display, keysym) : 0;
        if (keycode)
            asked.push_back({i, keycode, SendGrabs(connection, root, keycode, mods, true)});
    }
    for (const Asked& a : asked) {
        // A key another client holds fails (BadAccess): none of its variants stays grabbed.
        if (!Succeeded(connection, a.sent)) {
            // Some lock variants may have been granted although another failed, so all four are
            // released.
            Release(connection, root, a.keycode, mods);
            continue;
        }
        grabbed[a.index] = true;
        Grabs().push_back({virtualKeys[a.index], shift, a.keycode, mods});
    }
    // Sends any releases queued above, which nothing else here waits for.
    xcb_flush(connection);
    if (std::find(grabbed.begin(), grabbed.end(), true) != grabbed.end()) InstallHotKeyHook();
    return grabbed;
}

bool RegisterGlobalHotKey(unsigned shift, unsigned virtualKey) {
    // One key in gives one answer out, so front() always exists.
    return RegisterGlobalHotKeys(shift, {virtualKey}).front();
}

// Shift state and key must equal those given when registering; a key not in the list is ignored.
void UnregisterGlobalHotKey(unsigned shift, unsigned virtualKey) {
    auto& grabs = Grabs();
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
        if (it->virtualKey != virtualKey || it->shift != shift) continue;
        Display* display = X11Display();
        if (xcb_connection_t* connection = X11Connection(); display && connection) {
            // Uses the stored keycode instead of looking it up again, so a layout changed since
            // then does not matter.
            Release(connection, xcb_window_t(DefaultRootWindow(display)), it->keycode,
                    it->xModifiers);
            xcb_flush(connection);
        }
        // The entry goes even when there is no display any more. Erasing invalidates the iterator,
        // hence the return.
        grabs.erase(it);
        return;
    }
}
