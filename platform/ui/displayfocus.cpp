// The display's own view of the keyboard focus (X11), apart from the toolkit's.
#include "platform/ui/desktop.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>

bool HasDisplayFocus(const QWidget* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window->testAttribute(Qt::WA_WState_Created)) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == static_cast<Window>(window->winId());
}
