#pragma once
// The effect chain editor of one section: the ordered effect list, the settings of the selected
// effect with their editors, the editing time and the effect's window with its range bar, the
// parameter graph with its points, the point clipboard and graph generator, and the presets.
// It is the common base of the audio and the video effect editor and is never shown by itself.
//
// The dialog edits clones: LoadEffects copies the section's effects into EffectList; on OK the
// caller (Fx::EffectList::EditEffects) records the undo step and takes the edited list with
// TakeEffects; Cancel discards the clones. The dialog itself never touches the section, the
// undo history or the project's modified state.
//
// Building another editor on this one: derive, set the caption and help key in the
// constructor, add controls to the areas exposed below (LDetails, LOptions, LPlayButtons),
// and override the virtual operations (AddEffect to offer effects, CreateValueEditor for
// parameter kinds beyond numbers and lists, ShowEffect / TimeChanged / ParameterSelected to
// follow the selection and the editing time, SetParameterValue / ShowParameterValue for
// kinds with other editors).
//
// UI thread only. Points are changed under their parameter's own lock, since a preview thread
// may evaluate the graph at the same time.
#include "effects/effect.h"
#include "platform/ui/baseform.h"
#include "project/effects_services.h"
#include "project/parameter.h"

#include <QColor>
#include <QPointF>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Section;
class TFloatSpinBox;
class TFloatTrackBar;
class TPaintBox;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPainter;
class QPropertyAnimation;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QMouseEvent;
namespace Fx {
class EffectList;
}

// The widgets of one parameter's settings row (null until made).
struct SettingRow {
    QTreeWidgetItem* Item = nullptr;
    QWidget* Row = nullptr;  // the row widget shown in the tree
    QLabel* Label = nullptr; // caption followed by ":"
    QWidget* ValueLayout = nullptr;
    QWidget* ValueEditor = nullptr; // TFloatSpinBox or QComboBox in this base
    TFloatTrackBar* Buddy = nullptr;
    QPushButton* VarButton = nullptr;
};

// The on-screen handle of one graph point: where it is drawn and how large.
class PointHandle : public Param::Point {
public:
    explicit PointHandle(Param::Value* value) noexcept : Param::Point(value) {}
    ~PointHandle() override;
    QPointF Position;
    float Grip = 4;
};

// Bits set while the dialog writes into its own controls, so that change handlers tell the
// program's updates from the user's edits.
enum UpdateGuard : int {
    GuardValue = 0x1,
    GuardPoint = 0x2,
    GuardTime = 0x4,
    GuardPreset = 0x8,
    GuardRange = 0x800,
    GuardAnchors = 0x1000,
};

// The curve colour (ARGB) and pen style of the n-th numeric parameter of an effect.
[[nodiscard]] unsigned CurveColour(int n) noexcept;
[[nodiscard]] Qt::PenStyle CurveDash(int n) noexcept;

// Sets up a spin box for a parameter (limits in either order, digits, step) and completes its
// caption: an empty caption becomes the parameter's name, a unit adds " (unit)". Also used by
// the timeline's point callout.
void SetupParameterSpinBox(Param::Parameter& parameter, TFloatSpinBox& box, std::wstring& caption);

// A time axis over t0..t1 seconds along the bottom of `bounds`: ticks at a step chosen so that
// the labels fit, labels in time text.
void PaintTimeAxis(QPainter& canvas, const QRectF& bounds, double t0, double t1, QColor colour);

// The grid overlay: `columns` x `rows` cells with a lighter middle column and row, and for
// the video editor's preview the coordinate labels.
void PaintGrid(QPainter& canvas, const QRectF& rect, int columns, int rows, bool labels);

class TEffectForm : public TBaseForm, public Fx::EffectEditor {
public:
    // `effects` must be a base part of a section (the section whose effects are edited).
    TEffectForm(QWidget* owner, const Fx::EffectsInterface& effects);
    ~TEffectForm() override;

    // ---- Fx::EffectEditor ----
    int Run() override;
    [[nodiscard]] std::wstring Caption() const override;
    std::vector<std::unique_ptr<Fx::Effect>> TakeEffects() override;

    // ---- Filling and reading ----
    // Appends a clone of each effect to EffectList, with a list item each.
    void LoadEffects(const Fx::EffectList& list);
    // Adds the list item of an effect already appended to EffectList and selects it.
    void AppendEffectToList(Fx::Effect* effect);
    [[nodiscard]] Param::Parameter* SelectedParameter() const;
    [[nodiscard]] int FindGroupParameter(const std::wstring& group) const;
    [[nodiscard]] bool IsTimeBarFocused() const;
    // The editing time (the time bar's value).
    [[nodiscard]] double EditingTime() const;

    // ---- Overridable operations ----
    virtual QTreeWidgetItem* AddGroupHeader(Param::Parameter& first, int index);
    virtual void CreateValueEditor(SettingRow& row, Param::Parameter& parameter,
                                   std::wstring& caption);
    virtual QMenu* SettingPopupMenu(Param::Parameter* parameter, bool header);
    virtual void RemoveEffect();
    virtual void ShowEffect();
    virtual void EffectEnabledChanged() {}
    virtual void AddEffect() {}
    virtual void ValueEdited();
    virtual void BuddyMoved();
    virtual void TimeChanged();
    [[nodiscard]] virtual bool CanFollowTime() { return true; }
    // Bits of SetParameterValue's flags.
    enum ValueFlag : int {
        ValueShown = 0x100,    // the editor shows the value already
        ValueShowOnly = 0x200, // show the value in the editor, store nothing
        ValueFromMove = 0x400, // from a time move or a drag of a subclass's own handles
        ValueTimeMove = ValueShowOnly | ValueFromMove,
    };
    virtual void SetParameterValue(double value, Param::Parameter* parameter, int flags);
    virtual void ShowParameterValue(double value, Param::Parameter* parameter);
    virtual void ParameterSelected(Param::Parameter*) {}
    // Around every change of the list's order or length (copy, up, down, a drag): a subclass
    // that reads the chain elsewhere (a preview) lets go of it before and takes it up after.
    virtual void ListChanging() {}
    virtual void ListChanged() {}

    // ---- Effect list commands ----
    void Add();
    void Remove();
    void Copy();
    void Up();
    void Down();
    // The list's items were reordered by a drag: EffectList follows as one edit.
    void EffectsBoxMoved(int from, int to);
    void EffectsBoxChange();
    void EffectsBoxCheckChange(QListWidgetItem* item);
    void SettingsBoxChange();
    void VariableClick(QPushButton* button);
    // Updates the enabled state of every action from the rules.
    void UpdateActions();

    // ---- Time and window ----
    void TimeBoxChange();
    void TimeBarChange();
    void StartChange();
    void FinishChange();
    void StartAnchorChange();
    void FinishAnchorChange();
    void RangeCopy();
    void RangePaste();
    // 0 "Full Range", 1 "First Second", 2 "Last Second".
    void RangeSet(int which);
    void PreviewBackClick();
    void PreviewForwardClick();
    void RefreshVaryingValues();
    void PlaceRangeBar();
    [[nodiscard]] double RangeTimeToX(double seconds) const;
    [[nodiscard]] double RangeXToTime(double x) const;
    // The effect window as the range bar shows it (x and width in range bar pixels).
    [[nodiscard]] double RangeX() const noexcept { return rangeX_; }
    [[nodiscard]] double RangeWidth() const noexcept { return rangeW_; }

    // ---- Graph and points ----
    [[nodiscard]] double GraphTimeToX(double seconds) const;
    [[nodiscard]] double GraphXToTime(double x) const;
    [[nodiscard]] double ValueToY(const Param::Parameter& parameter, double value) const;
    [[nodiscard]] double YToValue(const Param::Parameter& parameter, double y) const;
    PointHandle* AddPointHandle(Param::Parameter& parameter, Param::Value& value);
    void ShowPointHandles();
    void HidePointHandles();
    void PlacePointHandles();
    void SelectPoint(PointHandle* handle);
    void PlaceCursor();
    bool SetVarying(bool on);
    // A handle is dragged to the proposed graph position (changed to where it lands).
    // `mouse` is the mouse position in graph coordinates for the delete zone.
    void PointTrack(PointHandle* handle, QPointF& proposed, QPointF mouse,
                    Qt::KeyboardModifiers modifiers);
    void PointDelete();
    void PointTimeChange();
    void PointLineClick();
    void PointAnchorChange();
    void PointNextClick();
    void GraphMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF at);
    void GraphMouseMove(Qt::KeyboardModifiers modifiers, QPointF at);
    void GraphMouseUp();

    // ---- Point clipboard and generator ----
    void PointCopyAll();
    void PointPasteAll();
    void PointCutAll();
    void PointCreateAll();
    void Function();
    [[nodiscard]] bool PointCopyExists() const;

    // ---- Presets ----
    void SelectPresetName(const std::wstring& name);
    void PresetChange();
    void PresetAdd();
    void PresetRemove();
    // The hidden re-anchoring button: every point of the effect takes the point bar's anchor
    // kind and (without Ctrl) the effect covers the section and the selected preset is saved
    // so, and the next preset is loaded.
    void PointAllClick();

    // ---- State ----
    Section* EditedSection = nullptr;
    std::vector<std::unique_ptr<Fx::Effect>> EffectList;
    Fx::Effect* CurrentEffect = nullptr;
    bool Changed = false;
    int ValueColumnWidth = 250;
    Param::Parameter* CurrentParameter = nullptr;
    std::map<Param::Parameter*, SettingRow> Rows;
    int Guards = 0;
    // What the mouse drags: none, the range bar's left or right handle or body, the graph
    // cursor, the value line, or a point.
    enum class Drag { None, Left, Right, Range, Cursor, ValueLine, Point } DragTarget = Drag::None;
    double RangeClip[2] = {0, 0};
    PointHandle* SelectedPoint = nullptr;
    std::vector<std::unique_ptr<PointHandle>> PointHandles;
    struct Clipboard {
        std::wstring effectName;
        std::vector<Param::Value> values;
    } PointClipboard;

    // ---- Controls (object names as the dialog's parts) ----
    QSplitter* Splitter;
    QWidget* LDetails;
    QWidget* LAdd;
    QListWidget* EffectsBox;
    QToolButton *ButtonAdd, *ButtonUp, *ButtonDown, *ButtonRemove;
    QMenu* MenuEffectsBox;
    QWidget* SettingsPane; // the settings caption, presets and settings tree
    QToolButton *ButtonCopy, *ButtonPaste;
    QWidget* Presets;
    QComboBox* PresetsList;
    QToolButton *ButtonAddPreset, *ButtonRemovePreset;
    QTreeWidget* Settings;
    QWidget* GraphPane; // the time area, range bar, graph and point bar
    QWidget* TimeArea;
    TFloatSpinBox *Start, *Time, *Finish;
    QComboBox *StartAnchor, *FinishAnchor;
    QLabel *LabelStart, *TimeLabel, *FileTime, *LabelFinish;
    TFloatTrackBar* TimeBar;
    TPaintBox* TimeRange;
    QMenu* MenuRange;
    QFrame* GraphBorder;
    TPaintBox* Graph;
    // A pulsing white veil over the graph until the first effect is shown.
    QWidget* Hilight;
    QLabel* TextSetting;
    QMenu* MenuPoint;
    QWidget* LPoint;
    QToolButton* PointNext;
    QWidget* PointSet;
    QToolButton* PointAll;
    TFloatSpinBox* PointTime;
    QToolButton *PointLine, *PointCurve;
    QComboBox* PointAnchor;
    QToolButton* PointDefaults;
    QToolButton* ButtonFunction;
    QFrame* LPointDefaults;
    QToolButton *PointDefaultLine, *PointDefaultCurve, *PointDefaultClose;
    QComboBox* PointDefaultAnchor;
    // The defaults panel's entrance, 0.3 s each: opacity 0 to 1 and a slide up into place.
    QPropertyAnimation *PDO, *PDY;
    QWidget* LOptions;
    QCheckBox* Grid;
    QWidget* LPlayButtons;
    QToolButton *ButtonPreviewBack, *ButtonPreview, *ButtonPreviewForward;
    QLabel* Tip;
    QAction *ActionAdd, *ActionRemove, *ActionUp, *ActionDown, *ActionFunction;
    QAction *ActionPresetAdd, *ActionPresetRemove;
    QAction *ActionPointDelete, *ActionPointAllCopy, *ActionPointAllCut, *ActionPointAllPaste,
        *ActionPointAllCreate;

    // Esc and Cancel: the close question first.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close question: true when the dialog may close (with `result` possibly changed).
    bool FormCloseQuery(int& result);
    [[nodiscard]] int SelectedIndex() const;
    [[nodiscard]] bool IsNumeric(const Param::Parameter& p) const;
    [[nodiscard]] bool IsList(const Param::Parameter& p) const;
    [[nodiscard]] double SectionFrom() const;
    [[nodiscard]] double SectionTo() const;
    void SetTimeBoxValue(double seconds);
    void Repaint();

private:
    void BuildLayout();
    void BuildTimeArea(QWidget* parent);
    void BuildPointBar(QWidget* parent);
    void BuildActions();
    void AddParameterRow(QTreeWidgetItem* parent, Param::Parameter& p, int index, int styleIndex,
                         bool inGroup);
    // Darkens a settings row of a group, or a group's header.
    static void ShadeRow(QWidget* row);
    void GraphPaint(QPainter& canvas);
    void TimeRangePaint(QPainter& canvas);
    // The part of the effect's window under x in the range bar: an edge handle, the body, none.
    [[nodiscard]] Drag RangePartAt(double x) const;
    void RangeMouseDown(QMouseEvent* event);
    void RangeMouseMove(QMouseEvent* event);
    [[nodiscard]] PointHandle* HandleAt(QPointF at) const;
    [[nodiscard]] bool OnGraphCursor(QPointF at) const;
    [[nodiscard]] bool OnValueLine(QPointF at) const;
    void InvalidateCurrent();
    void RemoveHandleOf(Param::Value* value);
    void ApplyRangeDrag(double start, double finish, bool right);
    // After points of every setting changed at time `t`: the editors show the values there, the
    // handles follow, and the edit counts (the preset no longer holds).
    void PointsChangedAt(double t);

    double rangeX_ = 0, rangeW_ = 0;
    double grabX_ = 0;
    double pointLo_ = 0, pointHi_ = 0; // where the selected point may go (its neighbours)
    bool closing_ = false;
    bool valueLineVisible_ = false;
    // The graph holds the keyboard focus that Tab gave it (its focus mark shows).
    bool graphKeyFocus_ = false;
    double valueLineY_ = 0;
    QPointF dragMouse_;
};
