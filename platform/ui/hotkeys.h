#pragma once
// System-wide hot keys: keys grabbed on the X11 root window (also with NumLock and CapsLock on,
// so the lock keys do not hide them) and delivered to one handler through a native event
// filter. Keys and modifiers are given as virtual key codes and a shift state, as the screen
// recorder stores them. Only on the "xcb" platform; elsewhere registering returns false.
//
// UI thread only.
#include <functional>
#include <vector>

// The shift state of a hot key.
enum HotKeyShift : unsigned {
    ShiftKey = 1,
    AltKey = 2,
    CtrlKey = 4,
};

// Desktop hot-key modifier bits: Alt 1, Ctrl 2, Shift 4.
[[nodiscard]] unsigned HotKeyModifiers(unsigned shift) noexcept;
[[nodiscard]] unsigned ShiftFromModifiers(unsigned modifiers) noexcept;

// The handler gets the virtual key and the shift state; setting the key to 0 consumes it.
using HotKeyHandlerFunction = std::function<void(unsigned& key, unsigned& shift)>;
// The one handler slot (empty: hot keys go nowhere).
void SetHotKeyHandler(HotKeyHandlerFunction handler);

// Installs the native event filter; once, after the main window is first shown.
void InstallHotKeyHook();
// Grabs the key system-wide. False when another program holds it, the key has no X11 keysym,
// or the platform has no global grabs.
bool RegisterGlobalHotKey(unsigned shift, unsigned virtualKey);
// Several keys with one shift state, with one wait for the server's answers: for each key
// whether it was grabbed, as RegisterGlobalHotKey answers it.
std::vector<bool> RegisterGlobalHotKeys(unsigned shift, const std::vector<unsigned>& virtualKeys);
void UnregisterGlobalHotKey(unsigned shift, unsigned virtualKey);

// While the handler runs for a key the X server sent: the press's server time in milliseconds
// (0 for a key delivered otherwise).
[[nodiscard]] unsigned long HotKeyEventTime() noexcept;

// Delivers a hot key as the filter does on a key press (tests use it without a display).
// True when the handler consumed it.
bool DeliverHotKey(unsigned virtualKey, unsigned modifiers);

// The X11 keysym of a virtual key (0: none): letters, digits, F1-F24 and the named keys.
[[nodiscard]] unsigned long KeysymOfVirtualKey(unsigned virtualKey) noexcept;
