#pragma once

// Keys that reach a pop-up (a menu, a drop-down's or a completion list) only after it opened,
// though they were pressed before it: they are not the pop-up's.
//
// A screen reader watches the keys: while the accessibility bridge runs, the toolkit hands every
// key press and release to the reader's registry first and delivers it only when the answer
// comes back (a few milliseconds, more on a busy machine or with a reader that takes its time),
// while the shortcuts answer a key the moment it arrives. Alt+F thus opens the File menu before
// the Alt press itself is delivered, and Alt then reaches the open menu, which closes at a plain
// Alt and hands the keyboard back to the control that had it (the next Down then moved a track's
// volume). A typed letter would pick a menu item by its access key the same way.
//
// InstallKeyOrder notes the key presses that have arrived but are not yet delivered when a
// pop-up opens; should they reach the pop-up in the next moments (a delayed key comes within the
// bridge's 100 ms limit), they go to the control that had the focus when it opened, as they
// would have without the reader. Such a press asks for its shortcuts again when it is delivered
// (the toolkit does so for every key it is handed); that second asking is answered "overridden"
// and goes no further, so the menu bar does not take the late Alt for a fresh one whose release
// would move the keyboard out of the open menu to the control under it. The window under an open
// pop-up keeps quiet when the display's keyboard moves to the pop-up (a reader heard it as that
// window activated again). Installed once, application-wide.

void InstallKeyOrder();
