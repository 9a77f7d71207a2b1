#pragma once
// Windows placed over an owner window (dialogs, message boxes) while the owner is shown but not
// yet on the screen: just shown, or shown again after it was hidden, the window manager has not
// placed it yet, so its geometry is where it was asked to go rather than where it goes.
//
// UI thread only.
#include <functional>

class QWidget;

// Calls `place` again once `owner`'s window is exposed, so that `window` goes over where the
// owner is then. Nothing for a hidden owner or one already exposed; the watch ends with `window`.
void PlaceAgainWhenOwnerExposed(QWidget& window, const QWidget* owner, std::function<void()> place);
