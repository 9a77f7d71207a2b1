#pragma once
// What only the model and its edits (project/edits/) may use. The window libraries (the main
// window, the dialogs and the effect bar) are compiled with CLIPMERE_WINDOW_CODE, and there:
// - a declaration marked CLIPMERE_MODEL_ONLY (the mutators of the track list, of tracks, of
//   sections, of the selection, the solo track and the undo lists) is unavailable: a call, a call
//   split over lines and a member pointer taken to it all fail to compile;
// - Project(), Model() and SelectionList() give const access, so a project value, the model's
//   lists and the selection cannot be written.
// The main window's library (shell) is compiled with CLIPMERE_SHELL_CODE as well, and there the
// point lists of parameters are read-only too: their mutators are unavailable and Points() is
// const. (The effect editors of the dialog libraries change their own working copies of effects.)
// The effect lists of the model's sections are const in every window library: Section::Effects()
// is unavailable there, ConstEffects() gives the list const, and a const list gives its effects
// and their parameters const (effects/effectlist.h, effects/effect.h). The effect editors change
// working copies they own, made from that const list.
// The window changes the model only through project/edits, under the engine's hold.
//
// The attribute and the hidden overloads exist only in window translation units, so these class
// definitions differ between translation units by them. Neither changes a layout, a virtual
// table, an inline function's body or a symbol's name (a function's return type is not part of
// it), so the program is the same; only what a window file may write is narrowed.
// scripts/window-rule.pl checks the same rule in the sources as a second net.

#if defined(CLIPMERE_WINDOW_CODE)
#define CLIPMERE_IN_WINDOW 1
#if defined(__has_attribute) && __has_attribute(unavailable)
#define CLIPMERE_MODEL_ONLY                                                                        \
    __attribute__((unavailable("changes the model: a window changes it through project/edits")))
#else
// A compiler without `unavailable` (GCC before 12) only warns.
#define CLIPMERE_MODEL_ONLY                                                                        \
    [[deprecated("changes the model: a window changes it through project/edits")]]
#endif
#else
#define CLIPMERE_MODEL_ONLY
#endif

#if defined(CLIPMERE_IN_WINDOW) && defined(CLIPMERE_SHELL_CODE)
#define CLIPMERE_IN_SHELL 1
#define CLIPMERE_POINTS_ONLY CLIPMERE_MODEL_ONLY
#else
#define CLIPMERE_POINTS_ONLY
#endif

// The main window's graph reaches a parameter of the model itself (the fade, an effect's
// setting) to show its points and hand it to the point edits; the dialogs, where the point
// mutators are available for their working copies, may not reach it.
#if defined(CLIPMERE_IN_WINDOW) && !defined(CLIPMERE_SHELL_CODE)
#define CLIPMERE_NOT_IN_DIALOGS CLIPMERE_MODEL_ONLY
#else
#define CLIPMERE_NOT_IN_DIALOGS
#endif
