// The main window's commands: the actions with their captions, shortcuts and hints, the menus
// and pop-up menus, and the one routine that decides which commands are available.
#include "platform/ui/desktop.h"
#include "platform/ui/msgbox.h"
#include "playback/render.h"
#include "playback/ui/playback_options_form.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/clipboards.h"
#include "shell/dialogs/aboutform.h"
#include "shell/dialogs/configform.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/videoform.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTimer>

#include <ctime>
#include <stdexcept>

// Turns a fixed table of command descriptions into QAction objects, hangs them in the menus and
// keeps their availability in step with the project. AddAction makes one action per table row and
// files it under its object name, and the menus, the handlers and the enabling rules reach it
// again through that name. BuildActions needs the find bar to exist and must run before
// BuildMenus, which looks the actions up; both must run before LoadSettings, which ticks items
// made here. UpdateCommandStates keeps no history: each full pass works every rule out afresh from
// the project, selection, view and playback.
struct ActionSpec {
    const char* name;
    const char* category;
    const char* caption;
    const char* shortcut; // QKeySequence text; empty: none
    const char* hint;
    unsigned flags;
    int tag;
};

namespace {

// Bits of ActionSpec::flags, combined with |: the effect toolbar's 1 | 2 | 4 = 7 starts enabled,
// checkable and ticked. kEnabled gives only the starting state, which UpdateCommandStates
// overrides for the commands it names. kFind keeps an action out of actions_, so the find bar's
// pair escapes the pass that disables the commands while another window is active; no rule there
// would enable them again.
enum : unsigned { kEnabled = 1, kCheckable = 2, kChecked = 4, kFind = 8 };

// Every command of the window in its designed order. Those not marked enabled start disabled
// and follow UpdateCommandStates.
constexpr ActionSpec kActions[] = {
    {"ActionFindNext", "Find", "Next", "Return", "Searches for next match", kEnabled | kFind, 0},
    {"ActionFindPrevious", "Find", "Previous", "Shift+Return", "Searches for previous match",
     kEnabled | kFind, 0},
    {"ActionOpen", "File", "&Open Project...", "Ctrl+O", "Opens a project", 0, 0},
    {"ActionNew", "File", "&New Project", "Ctrl+N", "Creates a new project", 0, 0},
    {"ActionPlayResume", "Play", "Resume", "Space", "Resumes playback from the elapsed time", 0, 0},
    {"ActionSave", "File", "&Save Project", "Ctrl+S", "Saves the project", 0, 0},
    {"ActionSaveAs", "File", "Save Project &As...", "", "Saves the project with a different name",
     0, 0},
    {"ActionUndo", "Edit", "&Undo", "Ctrl+Z", "Undoes the last change", 0, 0},
    {"ActionRedo", "Edit", "&Redo", "Ctrl+Y", "Redoes the last undone change", 0, 0},
    {"ActionCopy", "Edit", "&Copy", "Ctrl+C", "Copies the selected sections", 0, 0},
    {"ActionCut", "Edit", "C&ut", "Ctrl+X", "Cuts the selected sections into the clipboard", 0, 0},
    {"ActionPaste", "Edit", "&Paste", "Ctrl+V",
     "Pastes the clipboard into the project at the edit marker", 0, 0},
    // Shares Ctrl+V with Paste: the key is shown, the keyboard handler decides (one key, one
    // command, or Qt would refuse both as ambiguous).
    {"ActionPasteHere", "Edit", "&Paste Here", "",
     "Pastes the clipboard into the project at the mouse pointer", 0, 0},
    {"ActionDelete", "Edit", "&Delete", "Delete", "Deletes the selected sections", 0, 0},
    {"ActionMute", "Edit", "&Mute", "", "Mutes the selected sections", 0, 0},
    {"ActionMove", "Edit", "Move...", "", "Moves the selected sections", 0, 0},
    {"ActionSplit", "Edit", "Split", "Ctrl+\\", "Splits the selected sections at the marker", 0, 0},
    {"ActionTrimLeft", "Edit", "Trim Left", "Ctrl+[",
     "Trims the left edge of the selected sections", 0, 0},
    {"ActionTrimRight", "Edit", "Trim Right", "Ctrl+]",
     "Trims the right edge of the selected sections", 0, 0},
    {"ActionSetLength", "Edit", "Set Length...", "", "Changes the length of all selected sections",
     kEnabled, 0},
    {"ActionOpenEditor", "Edit", "Open In Editor", "", "Opens the section's file in a editor", 0,
     0},
    {"ActionSelectAll", "Edit", "Select All Sections", "Ctrl+A",
     "Selects all sections in the project", 0, 0},
    {"ActionSelectAllInTrack", "Edit", "Select All Sections In Track", "",
     "Selects all sections in the selected track", 0, 0},
    {"ActionSelectAllMarkerRight", "Edit", "Select All Sections Right Of Marker", "",
     "Selects all sections in the project that are right of the edit marker", 0, 0},
    {"ActionSelectAllMarkerRightTrack", "Edit", "Select All Sections In Track Right Of Marker", "",
     "Selects all sections in track that are right of the edit marker", 0, 0},
    {"ActionMoveMarker", "Edit", "Move Marker...", "`", "Moves the edit marker", 0, 0},
    {"ActionMoveMarkerHere", "Edit", "Move Marker Here", "M", "Moves the edit marker to the mouse",
     0, 0},
    {"ActionSpaceEqually", "Edit", "Space Equally...", "", "Spaces selected sections equally", 0,
     0},
    {"ActionFind", "Edit", "Find...", "Ctrl+F", "Finds sections in the project", 0, 0},
    {"ActionPlayAll", "Play", "Play All", "A", "Plays the entire project", 0, 0},
    {"ActionStop", "Play", "Stop", "Esc", "Stops playback", 0, 0},
    {"ActionPlayFromMarker", "Play", "From Marker", "Shift+Space",
     "Starts playback from the marker", 0, 0},
    {"ActionHelpAbout", "Help", "About Clipmere...", "", "Shows version information", 0, 0},
    {"ActionOptionsTrack", "Options", "Track Settings...", "", "", 0, 0},
    {"ActionTrackAdd", "Track", "Add Track", "Shift+Ins", "Adds a new track", 0, 0},
    {"ActionTrackDelete", "Track", "Delete Track", "Shift+Del", "Deletes the track", 0, 0},
    {"ActionEffectAdd", "Effect", "Add Or Modify...", "F5",
     "Adds or modifies effects for the section", 0, 0},
    {"ActionTrackUp", "Track", "Move Up", "Alt+Up", "Move the track up", 0, 0},
    {"ActionTrackDown", "Track", "Move Down", "Alt+Down", "Move the track down", 0, 0},
    {"ActionTrackAddFile", "Track", "Add File...", "Ins", "Adds any supported file to the track", 0,
     0},
    {"ActionTrackAddFileHere", "Track", "Add File Here...", "",
     "Adds any supported file to the track at the mouse location", 0, 0},
    {"ActionTrackAddAudio", "Track", "Add Audio...", "", "Adds an audio file to the track", 0, 0},
    {"ActionTrackAddVideo", "Track", "Add Video...", "", "Adds a video file to the track", 0, 0},
    {"ActionTrackAddImage", "Track", "Add Image...", "", "Adds any supported file to the track", 0,
     0},
    {"ActionTrackAddCaption", "Track", "Add Caption...", "", "Adds a caption to the track", 0, 0},
    {"ActionTrackAddOverlay", "Track", "Add Overlay...", "", "Adds a blank overlay to the track", 0,
     0},
    {"ActionEffectPresetGraphs", "Effect", "Preset Graphs", "", "", kEnabled, 0},
    {"ActionViewMarker", "View", "Marker", "Tab", "Moves the view on the marker", 0, 0},
    {"ActionViewBeginning", "View", "Beginning Of Selection", "Home",
     "Moves the view at the beginning of the selected sections", 0, 0},
    {"ActionViewEnd", "View", "End Of Selection", "End",
     "Moves the view at the end of the selected sections", 0, 0},
    {"ActionViewTrackEnd", "View", "End Of Track", "Ctrl+End",
     "Moves the view to the end of the selected track", 0, 0},
    {"ActionViewAll", "View", "All", "Shift+A", "Views the entire project", 0, 0},
    {"ActionViewZoomIn", "View", "Zoom In", "Ctrl+Up", "Zooms in to see more details", 0, 0},
    {"ActionViewZoomOut", "View", "Zoom Out", "Ctrl+Down", "Zooms out to see more of the project",
     0, 0},
    {"ActionView1Second", "View", "1 Second", "1", "View one second of the project at the marker",
     0, 1},
    {"ActionView10Seconds", "View", "10 Seconds", "2", "Views 10 seconds of the project", 0, 10},
    {"ActionView1Minute", "View", "1 Minute", "4", "Views 1 minute of the project", 0, 60},
    {"ActionView5Minutes", "View", "5 Minutes", "5", "Views 5 minutes of the project", 0, 300},
    {"ActionView1Hour", "View", "1 Hour", "9", "Views 1 hour of the project", 0, 3600},
    {"ActionPlayToMarker", "Play", "To Marker", "",
     "Plays from the left of the view up to the marker", 0, 0},
    {"ActionPlayView", "Play", "View", "", "Plays project currently shown within the view", 0, 0},
    {"ActionPlaySelection", "Play", "Selection", "", "Plays selected sections", 0, 0},
    {"ActionSaveAsAudio", "File", "Fuse Project To Audio File...", "",
     "Combines all the audio sections into one audio file", 0, 0},
    {"ActionSaveAsVideo", "File", "Fuse Project To Video File...", "",
     "Combines all audio and video sections into a single video file", 0, 0},
    {"ActionSaveAsSnapshot", "File", "Fuse Project To Snapshot...", "",
     "Combines all video sections at a specific time to one image", 0, 0},
    {"ActionOptionsSection", "Options", "Section Settings...", "", "", 0, 0},
    {"ActionOptionsProject", "Options", "Project Settings...", "", "", 0, 0},
    {"ActionOptionsPlayback", "Options", "Playback Settings...", "", "", 0, 0},
    {"ActionHelpContents", "Help", "Contents...", "F1", "", 0, 0},
    {"ActionOptionsFolder", "Options", "Folders...", "", "", 0, 0},
    {"ActionPlayFromHere", "Play", "Play From Here", "P", "Starts playback from mouse", 0, 0},
    {"ActionRecordScreen", "Record", "Screen Recorder...", "", "Records the computer's screen",
     kEnabled, 0},
    {"ActionEffectFadeGraph", "Effect", "Fade Graph", "F7",
     "Displays adjustable fade lines and points within sections", kCheckable, 0},
    {"ActionEffectParameterGraph", "Effect", "Setting Graph...", "F8",
     "Displays adjustable setting lines and points within sections", kCheckable, 0},
    {"ActionEffectParameter", "Effect", "Select Graph Setting...", "",
     "Lists all available parameters that can be displayed in a graph", 0, 0},
    {"ActionViewTrackNormal", "View", "Normal", "", "", kEnabled | kCheckable | kChecked, 10},
    {"ActionViewTrackLarge", "View", "Large", "", "", kEnabled | kCheckable, 10},
    {"ActionViewTrackSmall", "View", "Small", "", "", kEnabled | kCheckable, 10},
    {"ActionEffectBar", "Effect", "Effect Toolbar", "F6", "Shows or hides the effect toolbar",
     kEnabled | kCheckable | kChecked, 0},
    {"ActionTrackAddSpeech", "Track", "Add Speech...", "", "Adds a speech to the track", 0, 0},
    {"ActionRecordAudio", "Record", "Audio Recorder...", "",
     "Records audio from any input in the computer", kEnabled, 0},
    {"ActionCollect", "File", "Collect All Files In Project...", "", "", 0, 0},
    {"ActionEffectCopy", "Effect", "Copy Effects", "Ctrl+Shift+C",
     "Copies all effects used in the selected section", 0, 0},
    {"ActionEffectPaste", "Effect", "Paste Effects", "Ctrl+Shift+P",
     "Replaces all effects in the selected sections with the copied effects", 0, 0},
    {"ActionEffectAppend", "Effect", "Append Effects", "",
     "Adds the copied effects to all the selected sections", 0, 0},
};

// The position counts: BuildMenus makes it both the object name and the data of the menu item, so
// "Fade In 0.5s" at index 3 becomes PresetGraph3 with data 3. An entry put in the middle renumbers
// all that follow; a new one at the end leaves the others alone.
constexpr const char* kPresetGraphs[] = {
    "Maximum",           "Median",           "Minimum",
    "Fade In 0.5s",      "Fade In 1.0s",     "Fade In 2.0s",
    "Fade Out 0.5s",     "Fade Out 1.0s",    "Fade Out 2.0s",
    "Fade In/Out 0.25s", "Fade In/Out 0.5s", "Fade In/Out 1.0s",
    "Fade In/Out 2.0s",
};

// The accessible name of a caption: without the access-key marks.
QString Plain(const QString& caption) {
    QString s = caption;
    // Removes each & that no other & follows. "Save Project &As..." becomes "Save Project As...",
    // and of a doubled && the second goes and the first stays, which leaves the single & that Qt
    // would show.
    s.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return s;
}

} // namespace

// Makes the action a child of the window, which therefore frees it, and enters it in the lookup
// map. The object name is the key, so two table rows with one name would leave only the later one
// reachable through Action(). ActionSpec stands outside the unnamed namespace because the header's
// declaration of this method refers to a struct of the global namespace.
QAction* TCMMainForm::AddAction(const ActionSpec& spec) {
    auto* a = new QAction(QString::fromUtf8(spec.caption), this);
    a->setObjectName(QString::fromLatin1(spec.name));
    a->setProperty("category", QString::fromLatin1(spec.category));
    if (spec.shortcut[0]) a->setShortcut(QKeySequence(QString::fromLatin1(spec.shortcut)));
    // An empty string has its terminating zero at index 0, so this test skips commands without a
    // hint, and Qt then derives the tool tip from the caption. With a hint the tip reads like
    // "Save Project As... - Saves the project with a different name".
    if (spec.hint[0]) {
        a->setStatusTip(QString::fromUtf8(spec.hint));
        a->setToolTip(Plain(a->text()) + QStringLiteral(" - ") + QString::fromUtf8(spec.hint));
    }
    // Checkable comes before checked, since a tick has a meaning only on a checkable action. The
    // masked bits convert to bool, so a result of 2 or 4 counts as true just as 1 does.
    a->setCheckable(spec.flags & kCheckable);
    a->setChecked(spec.flags & kChecked);
    a->setEnabled(spec.flags & kEnabled);
    a->setData(spec.tag);
    // Shortcuts work while the window has focus, also for actions shown in no menu.
    addAction(a);
    actionByName_[a->objectName()] = a;
    // actions_ is the list that UpdateCommandStates disables as a whole and that AllActions hands
    // out. The find actions are still found by name through the map.
    if (!(spec.flags & kFind)) actions_.push_back(a);
    return a;
}

// Runs after BuildLayout, because the find actions move to FindBar, and before BuildMenus, which
// expects every table action to be in the map. The handlers bound at the end cover only part of
// the commands; others are bound through SetHandler from outside.
void TCMMainForm::BuildActions() {
    for (const ActionSpec& spec : kActions)
        AddAction(spec);
    // A menu shows the text after the tab in its shortcut column, so the key appears although the
    // action owns no key sequence. The tool tip was already built from the plain caption by
    // AddAction and stays free of the tab.
    Action(QStringLiteral("ActionPasteHere"))->setText(QStringLiteral("&Paste Here\tCtrl+V"));
    // The find bar's two actions act only inside it.
    for (const char* name : {"ActionFindNext", "ActionFindPrevious"}) {
        QAction* a = Action(QString::fromLatin1(name));
        // AddAction registered the action with the window, so it has to leave there first. Once it
        // belongs to the find bar alone, the widget context limits its keys to moments when the
        // bar or one of its children has the focus, and Return elsewhere in the window does not
        // start a search.
        removeAction(a);
        FindBar->addAction(a);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // Enter of the main keys or of the keypad.
        const bool back = QByteArray(name) == "ActionFindPrevious";
        // Qt tells Key_Return and Key_Enter apart, so each direction needs two sequences. This
        // call replaces the single shortcut that AddAction took from the table.
        a->setShortcuts({QKeySequence(back ? Qt::SHIFT | Qt::Key_Return : Qt::Key_Return),
                         QKeySequence(back ? Qt::SHIFT | Qt::Key_Enter : Qt::Key_Enter)});
    }
    // An action group is exclusive by default: ticking one height clears the other two. The table
    // ticks Normal, so exactly one is ticked from the start.
    auto* heights = new QActionGroup(this);
    for (const char* name :
         {"ActionViewTrackSmall", "ActionViewTrackNormal", "ActionViewTrackLarge"})
        heights->addAction(Action(QString::fromLatin1(name)));

    // The commands of this window's own parts.
    // Modal dialogs open from the event loop rather than inside the trigger, so a screen
    // reader's "press" returns at once instead of waiting for the dialog to close.
    SetHandler(QStringLiteral("ActionNew"),
               [this] { QTimer::singleShot(0, this, [this] { New(true); }); });
    // The window is the context object of the timer as well as of the connection, so a call still
    // waiting in the event loop is dropped if the window is destroyed before it runs.
    SetHandler(QStringLiteral("ActionOpen"),
               [this] { QTimer::singleShot(0, this, [this] { OpenWithDialog(); }); });
    SetHandler(QStringLiteral("ActionSave"), [this] { Save(); });
    SetHandler(QStringLiteral("ActionSaveAs"),
               [this] { QTimer::singleShot(0, this, [this] { SaveAs(); }); });
    SetHandler(QStringLiteral("ActionHelpAbout"),
               [this] { QTimer::singleShot(0, this, [this] { ShowAboutBox(this); }); });
    SetHandler(QStringLiteral("ActionHelpContents"), [] { OpenHelp(L"Clipmere.html"); });
    SetHandler(QStringLiteral("ActionOptionsPlayback"),
               [this] { QTimer::singleShot(0, this, [this] { RunPlaybackOptions(*this); }); });
}

// Keeps one connection per name in handlers_ and cuts the old one before making the new, since Qt
// would otherwise run both on each trigger. Menu items made by BuildMenus can be bound too, as
// they share the lookup map. Items that BuildMenus connects itself, such as MenuFileExit, have no
// entry in handlers_, so binding one here would add a second reaction instead of replacing the
// first.
void TCMMainForm::SetHandler(const QString& actionName, std::function<void()> handler) {
    QAction* a = Action(actionName);
    // Thrown before anything is disconnected, so a failed call leaves the existing bindings as
    // they were.
    if (!a) throw std::logic_error("no action named " + actionName.toStdString() + " to bind");
    auto it = handlers_.find(actionName);
    if (it != handlers_.end()) disconnect(it->second);
    handlers_[actionName] =
        connect(a, &QAction::triggered, this, [h = std::move(handler)] { h(); });
}

// The map holds the table's actions, the items BuildMenus makes with its item helper and the
// history separator. The ten history entries and the preset graphs are not in it and cannot be
// found by name here. Callers that use the result without a null check rely on the name being one
// of those registered.
QAction* TCMMainForm::Action(const QString& name) const {
    const auto it = actionByName_.find(name);
    return it == actionByName_.end() ? nullptr : it->second;
}

QMenu* TCMMainForm::Menu(const QString& name) const {
    const auto it = menus_.find(name);
    return it == menus_.end() ? nullptr : it->second;
}

// Besides the menus this fills the members that LoadSettings uses without a null check: the update
// and follow-playback items and the section detail group. It also makes the history items. Table
// actions are shared, not copied, so one that appears in several menus changes its state in all of
// them at once.
void TCMMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    bar->setAccessibleName(QStringLiteral("Menu bar"));
    auto menu = [this, bar](const char* name, const char* caption) {
        QMenu* m = bar->addMenu(QString::fromUtf8(caption));
        m->setObjectName(QString::fromLatin1(name));
        m->setAccessibleName(Plain(m->title()));
        m->setToolTipsVisible(true);
        menus_[m->objectName()] = m;
        return m;
    };
    // A null entry in the list stands for a separator. Any other entry must name an action already
    // registered, because the lookup result goes to the menu unchecked.
    auto add = [this](QMenu* m, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (!n)
                m->addSeparator();
            else
                m->addAction(Action(QString::fromLatin1(n)));
        }
    };
    // Makes an item that belongs to the menu and is known by name but is not in actions_.
    // UpdateCommandStates therefore neither greys it while another window is active nor applies a
    // rule to it; its state changes only where code sets it directly.
    auto item = [this](QMenu* m, const char* name, const char* caption, const char* shortcut = "") {
        QAction* a = m->addAction(QString::fromUtf8(caption));
        a->setObjectName(QString::fromLatin1(name));
        if (shortcut[0]) a->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        actionByName_[a->objectName()] = a;
        return a;
    };

    QMenu* file = menu("MenuFile", "&File");
    add(file, {"ActionNew", "ActionOpen"});
    item(file, "MenuFileOpenRecent", "Open Recent")->setVisible(false);
    add(file, {"ActionSave"});
    // Its own item, not the action: always available, even for an empty project.
    QAction* saveAs = item(file, "MenuFileSaveAs", "Save Project &As...");
    connect(saveAs, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { SaveAs(); }); });
    add(file, {nullptr, "ActionSaveAsAudio", "ActionSaveAsVideo", "ActionSaveAsSnapshot",
               "ActionCollect", nullptr});
    QAction* exit = item(file, "MenuFileExit", "E&xit", "Alt+F4");
    // The question about unsaved changes comes from the event loop, as the other commands'.
    connect(exit, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { close(); }); });
    // This separator opens the list of recent files. It is kept in a member because
    // UpdateCommandStates hides it while RecentFiles is empty, so that the menu does not show two
    // separators in a row.
    menuFileHistory_ = file->addSeparator();
    menuFileHistory_->setObjectName(QStringLiteral("MenuFileHistory"));
    actionByName_[menuFileHistory_->objectName()] = menuFileHistory_;
    // Ten fixed slots, matching the size of HistoryItems and the ten entries that LoadSettings and
    // SaveSettings read and write; change them together. They start hidden and without a path. The
    // path is read from the item at the click, not captured now, because the same item stands for
    // different files over time. It is copied before the question about unsaved changes, so the
    // chosen file is opened even if the slots are refilled meanwhile.
    for (int i = 0; i < 10; ++i) {
        QAction* h = file->addAction(QString());
        h->setObjectName(QStringLiteral("HistoryItem%1").arg(i));
        h->setVisible(false);
        connect(h, &QAction::triggered, this, [this, h] {
            const std::wstring path = h->data().toString().toStdWString();
            if (FormCloseQuery()) OpenProject(path);
        });
        HistoryItems[size_t(i)] = h;
    }

    QMenu* edit = menu("MenuEdit", "&Edit");
    add(edit, {"ActionUndo",
               "ActionRedo",
               nullptr,
               "ActionCopy",
               "ActionCut",
               "ActionPaste",
               "ActionDelete",
               "ActionMute",
               "ActionMove",
               "ActionSplit",
               "ActionTrimLeft",
               "ActionTrimRight",
               "ActionSetLength",
               "ActionOpenEditor",
               nullptr,
               "ActionSelectAll",
               "ActionSelectAllInTrack",
               "ActionSelectAllMarkerRight",
               "ActionMoveMarker",
               "ActionSpaceEqually",
               nullptr,
               "ActionFind"});
    // Hidden is separate from disabled: UpdateCommandStates goes on enabling this command, but the
    // menu does not list it.
    Action(QStringLiteral("ActionSetLength"))->setVisible(false);

    QMenu* effect = menu("MenuEffect", "Effe&ct");
    add(effect, {"ActionEffectAdd", "ActionEffectBar", nullptr, "ActionEffectFadeGraph",
                 "ActionEffectParameterGraph", "ActionEffectParameter"});
    QMenu* presets = new QMenu(Action(QStringLiteral("ActionEffectPresetGraphs"))->text(), effect);
    presets->setObjectName(QStringLiteral("MenuPresetGraphs"));
    presets->setAccessibleName(presets->title());
    menus_[presets->objectName()] = presets;
    for (size_t i = 0; i < std::size(kPresetGraphs); ++i) {
        QAction* p = presets->addAction(QString::fromUtf8(kPresetGraphs[i]));
        p->setObjectName(QStringLiteral("PresetGraph%1").arg(i));
        p->setData(int(i));
    }
    // Attaching the menu to the action makes the action its entry in the Effect menu, so disabling
    // the action in UpdateCommandStates closes off the whole submenu.
    Action(QStringLiteral("ActionEffectPresetGraphs"))->setMenu(presets);
    add(effect, {"ActionEffectPresetGraphs", nullptr, "ActionEffectCopy", "ActionEffectPaste",
                 "ActionEffectAppend"});

    QMenu* track = menu("MenuTrack", "&Track");
    add(track, {"ActionTrackAdd", "ActionTrackUp", "ActionTrackDown", nullptr, "ActionTrackAddFile",
                "ActionTrackAddAudio", "ActionTrackAddVideo", "ActionTrackAddImage",
                "ActionTrackAddCaption", "ActionTrackAddOverlay", "ActionTrackAddSpeech", nullptr,
                "ActionTrackDelete"});

    QMenu* view = menu("MenuView", "&View");
    add(view, {"ActionViewAll", "ActionViewZoomIn", "ActionViewZoomOut", "ActionView1Second",
               "ActionView10Seconds", "ActionView1Minute", "ActionView5Minutes", "ActionView1Hour",
               nullptr});
    QMenu* height = view->addMenu(QStringLiteral("Track Height"));
    height->setObjectName(QStringLiteral("MenuTrackHeight"));
    menus_[height->objectName()] = height;
    add(height, {"ActionViewTrackSmall", "ActionViewTrackNormal", "ActionViewTrackLarge"});
    QMenu* detail = view->addMenu(QStringLiteral("Section Detail"));
    detail->setObjectName(QStringLiteral("MenuSectionDetail"));
    menus_[detail->objectName()] = detail;
    sectionDetail_ = new QActionGroup(this);
    // The tags are the values SectionDetail takes and the ones LoadSettings compares with to tick
    // an item. It turns a stored value other than 0 or 7 into 3, so a stored 5 ticks Low. A new
    // level has to be added there as well.
    for (auto [name, caption, tag] : {std::tuple{"MenuSectionDetailHigh", "High (Storyboard)", 7},
                                      std::tuple{"MenuSectionDetailLow", "Low (Single Frame)", 3},
                                      std::tuple{"MenuSectionDetailNone", "None", 0}}) {
        QAction* a = item(detail, name, caption);
        a->setCheckable(true);
        a->setChecked(tag == 3);
        a->setData(tag);
        sectionDetail_->addAction(a);
        // The lambda makes its own copy of tag because a structured binding cannot be captured
        // directly in C++17. The signal is triggered, which setChecked does not emit, so restoring
        // the tick from the settings does not run the click handler.
        connect(a, &QAction::triggered, this, [this, tag = tag] { SectionDetailClick(tag); });
    }
    add(view, {nullptr, "ActionViewBeginning", "ActionViewEnd", "ActionViewTrackEnd",
               "ActionViewMarker"});
    // The tick itself is the setting: FollowPlayback() reads it from this action and no other
    // field mirrors it.
    followPlayback_ = item(view, "MenuViewFollowPlayback", "Follow Playback", "Ctrl+L");
    followPlayback_->setCheckable(true);
    view->addSeparator();
    item(view, "MenuGrid", "Grid...");
    QAction* snap = item(view, "MenuGridSnap", "Snap To Grid", "Ctrl+G");
    snap->setCheckable(true);

    QMenu* play = menu("MenuPlay", "&Play");
    add(play, {"ActionPlayAll", "ActionPlayResume", "ActionPlayFromMarker", "ActionPlayToMarker",
               "ActionPlayView", "ActionPlaySelection", "ActionStop"});

    QMenu* record = menu("MenuRecord", "Record");
    add(record, {"ActionRecordScreen", "ActionRecordAudio"});

    QMenu* options = menu("MenuOptions", "&Options");
    add(options, {"ActionOptionsSection", "ActionOptionsTrack", "ActionOptionsFolder",
                  "ActionOptionsPlayback", "ActionOptionsProject"});
    Action(QStringLiteral("ActionOptionsFolder"))->setVisible(false);
    checkForUpdates_ = item(options, "MenuOptionsUpdates", "Check For Updates");
    checkForUpdates_->setCheckable(true);
    // Only a starting value; LoadSettings sets the tick again from the stored check time. Neither
    // call emits triggered, so UpdatesClick writes to the settings only when the user clicks.
    checkForUpdates_->setChecked(true);
    connect(checkForUpdates_, &QAction::triggered, this, [this](bool on) { UpdatesClick(on); });
    QAction* config = item(options, "MenuOptionsConfig", "Configure Clipmere...");
    connect(config, &QAction::triggered, this, [this] {
        // A play still waiting for the sound device counts too, or it could start behind the
        // dialog. The states are refreshed at once, so Stop and the playback commands are right
        // before the dialog opens.
        if (PlayRender || PendingPlay) {
            PlayStop(*this);
            UpdateCommandStates();
        }
        QTimer::singleShot(0, this, [this] { ShowConfigDialog(this); });
    });

    QMenu* help = menu("MenuHelp", "&Help");
    add(help, {"ActionHelpContents", "ActionHelpAbout"});

    // Pop-up menus of the track area and the ruler.
    auto* client = new QMenu(this);
    client->setObjectName(QStringLiteral("ClientMenu"));
    menus_[client->objectName()] = client;
    // An item of its own rather than ActionTrackAdd, which UpdateCommandStates disables when no
    // track is selected. This one stays available in that case.
    item(client, "MenuClientTrackAdd", "Add Track");
    add(client, {"ActionPlayFromHere", "ActionMoveMarkerHere"});
    auto* ruler = new QMenu(this);
    ruler->setObjectName(QStringLiteral("TimeLineMenu"));
    menus_[ruler->objectName()] = ruler;
    add(ruler, {"ActionPlayFromHere", "ActionMoveMarkerHere"});
}

void TCMMainForm::SectionDetailClick(int level) {
    SectionDetail = level;
    // Only marks the tracks for repainting; UpdateStatus consumes the flag later. The bit is added
    // with |= so that other pending changes survive. The level reaches the settings when the
    // window is destroyed.
    ChangeFlags |= ChangeRepaintTracks;
}

void TCMMainForm::UpdatesClick(bool checked) {
    // Switching on dates the last check 1'728'000 seconds back, which is 20 days of 86'400
    // seconds; switching off stores 0, the value that LoadSettings reads as off. Turning the
    // option off and on again thus forgets when the last check was made.
    UpdateCheckTime = checked ? int64_t(std::time(nullptr)) - 1'728'000 : 0;
    BXRegistry options(Opt::Branch);
    // Written right away because SaveSettings does not store this value at exit.
    WriteInt64(options, Opt::UpdateCheck, UpdateCheckTime);
}

void TCMMainForm::UpdateCommandStates() {
    QWidget* active = QApplication::activeWindow();
    // The video screen passes its keys here, so the commands stay available while it is active.
    if (active && active != this && !IsKeyForwardingWindow(active)) {
        // The flag makes the sweep run once per stay in the other window, not on each call. It
        // also tells the later calls that the present states are not the result of the rules.
        if (!CommandsDisabled) {
            for (QAction* a : actions_)
                a->setEnabled(false);
            CommandsDisabled = true;
        }
        return;
    }
    // No active window means that another program is in front. Commands disabled for a dialog then
    // stay disabled until a window of this program is active again; if they were not disabled, the
    // rules below still run and keep the states current.
    if (!active && CommandsDisabled) return;
    CommandsDisabled = false;

    const Ticks end = GetProjectEnd();
    Track* track = SelectedTrack();
    // Zero stands for no selected track as well as for an empty one, so the single test trackEnd >
    // 0 covers both.
    const Ticks trackEnd = track ? track->GetEnd() : 0;
    const size_t sel = SelectionList().size();
    const Ticks cursor = GetCursorRange().start;
    const ViewRange& v = GetViewRange();
    // Ticks run 10'000'000 to the second, as the 1 Second rule below shows. Zooming in therefore
    // stops at 100'000 ticks or 10 ms, and zooming out at 864'000'000'000 ticks or 24 hours. A
    // fixed-length view command is disabled while the view already has exactly that length.
    const Ticks viewLength = v.end - v.start;
    // A play asked while the last run winds down counts as playing: Stop forgets it.
    const bool playing = PlayRender != nullptr || PendingPlay != nullptr;
    // Signed, to compare with Track::row. With three tracks the last row is 2, and 2 < 3 - 1
    // fails, so it cannot move down. Deleting asks for at least two tracks, so the command cannot
    // remove the last one.
    const int tracks = int(TrackList().size());
    bool splittable = false;
    // One selected section with the marker strictly inside is enough. A section from 10 to 20
    // qualifies at 15 but not at 10 or 20, where a split or trim would leave an empty piece or
    // change nothing.
    for (const Section* s : SelectionList())
        splittable = splittable || (s->Start() < cursor && cursor < s->End());
    const bool graphs = Action(QStringLiteral("ActionEffectFadeGraph"))->isChecked() ||
                        Action(QStringLiteral("ActionEffectParameterGraph"))->isChecked();

    // Names without an action are skipped silently. The calls run in order and the last one for a
    // name wins. Even commands that are always available must be named, because the sweep for
    // other windows disables every entry of actions_ and only these calls bring them back.
    auto set = [this](std::initializer_list<const char*> names, bool on) {
        for (const char* n : names)
            if (QAction* a = Action(QString::fromLatin1(n))) a->setEnabled(on);
    };
    set({"ActionNew", "ActionOpen", "ActionFind", "ActionMoveMarker", "ActionMoveMarkerHere",
         "ActionViewTrackSmall", "ActionViewTrackNormal", "ActionViewTrackLarge",
         "ActionRecordScreen", "ActionRecordAudio", "ActionOptionsProject", "ActionHelpAbout",
         "ActionHelpContents", "ActionEffectBar", "ActionSetLength", "ActionEffectPresetGraphs"},
        true);
    // Copies the bar's real visibility into the tick, so the menu agrees however the bar was shown
    // or hidden.
    Action(QStringLiteral("ActionEffectBar"))->setChecked(EffectBarVisible());
    set({"ActionOptionsFolder"}, false);
    set({"ActionSave"}, end > 0 && IsModified());
    set({"ActionSaveAs", "ActionSaveAsAudio", "ActionSaveAsVideo", "ActionSaveAsSnapshot",
         "ActionCollect", "ActionSelectAll", "ActionEffectFadeGraph", "ActionEffectParameterGraph",
         "ActionEffectParameter", "ActionPlayAll", "ActionPlayToMarker", "ActionPlayFromHere"},
        end > 0);
    set({"ActionPlayResume"}, end > 0 && !playing);
    set({"ActionPlayView"}, end > 0 && v.start < end);
    set({"ActionPlayFromMarker", "ActionSelectAllMarkerRight"}, cursor < end);
    set({"ActionSelectAllMarkerRightTrack"}, cursor < end && track);
    set({"ActionTrackAdd", "ActionTrackAddFile", "ActionTrackAddFileHere", "ActionTrackAddAudio",
         "ActionTrackAddVideo", "ActionTrackAddImage", "ActionTrackAddCaption",
         "ActionTrackAddOverlay", "ActionTrackAddSpeech", "ActionOptionsTrack"},
        track != nullptr);
    set({"ActionTrackUp"}, track && track->row >= 1);
    set({"ActionTrackDown"}, track && track->row < tracks - 1);
    set({"ActionTrackDelete"}, track && tracks >= 2);
    set({"ActionSelectAllInTrack", "ActionViewTrackEnd"}, trackEnd > 0);
    set({"ActionUndo"}, CanUndo());
    set({"ActionRedo"}, CanRedo());
    set({"ActionCopy", "ActionCut", "ActionDelete", "ActionMove", "ActionMute",
         "ActionSpaceEqually", "ActionEffectAdd", "ActionEffectCopy", "ActionViewBeginning",
         "ActionViewEnd", "ActionPlaySelection", "ActionOptionsSection", "ActionOpenEditor"},
        sel >= 1);
    set({"ActionPaste", "ActionPasteHere"}, SectionClipboardHasSections());
    set({"ActionSplit", "ActionTrimLeft", "ActionTrimRight"}, splittable);
    // Overrides the general enabling above: presets need a selected section and at least one of
    // the two graphs switched on.
    Action(QStringLiteral("ActionEffectPresetGraphs"))->setEnabled(sel >= 1 && graphs);
    set({"ActionEffectPaste", "ActionEffectAppend"}, sel >= 1 && EffectsClipboardHasEffects());
    set({"ActionViewAll"}, !(viewLength == end && v.start <= 0));
    set({"ActionViewZoomIn"}, viewLength > 100'000);
    set({"ActionViewZoomOut"}, viewLength < 864'000'000'000);
    set({"ActionView1Second"}, viewLength != 10'000'000);
    set({"ActionView10Seconds"}, viewLength != 100'000'000);
    set({"ActionView1Minute"}, viewLength != 600'000'000);
    set({"ActionView5Minutes"}, viewLength != 3'000'000'000);
    set({"ActionView1Hour"}, viewLength != 36'000'000'000);
    set({"ActionViewMarker"}, cursor < v.start || cursor > v.end);
    set({"ActionStop"}, playing);
    set({"ActionOptionsPlayback"}, !playing);
    menuFileHistory_->setVisible(!RecentFiles.empty());
}
