#pragma once
// The "Add Effect" dialogs' one form: a tree of effects by group, from which an effect editor
// adds an effect and the effect bar builds its tabs, with a placement (beginning or end of the
// section) and a duration (the whole section or a number of seconds). Each kind of effect
// gives its groups and the factory that makes an effect of a listed name; the audio and video
// dialogs below are this form over their own groups and factory. Enter or a double click on an
// effect adds it; on a group it opens or closes the group. UI thread only.
#include "platform/ui/baseform.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
namespace Fx {
class Effect;
}

// One entry of the tree: an effect's name, or a group (an entry with entries).
struct EffectListEntry {
    QString text;
    std::vector<EffectListEntry> entries;
};

// What a kind of effect gives the form.
struct EffectListKind {
    const char* objectName; // the dialog's object name
    QString title;          // the window title
    QString helpKey;        // the help page
    QString listName;       // what a screen reader calls the tree
    std::vector<EffectListEntry> groups;
    QSize size;                // the first size
    bool showChoices = true;   // the placement and duration are shown
    bool expandGroups = false; // every group starts opened
    // The effect of a listed name over start..finish seconds (null when it cannot be made).
    std::function<std::unique_ptr<Fx::Effect>(const std::wstring& name, double start,
                                              double finish)>
        create;
    // The choices proposed for an effect in a group (placement index, duration text); null:
    // the whole section from the beginning.
    std::function<void(const QString& group, int& placement, QString& duration)> propose;
};

class TEffectsListForm : public TBaseForm {
public:
    TEffectsListForm(QWidget* owner, EffectListKind kind);

    // The selected effect with that window (seconds of the section's source time), or null
    // without a selection, on a group, or for an effect that cannot be made.
    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateSelected(double start, double finish) const;
    // The window the choices give on a section's source range from..to (seconds): the whole
    // length for "Full", else the chosen seconds capped at the length, at the beginning or the
    // end of the range.
    void ChosenWindow(double from, double to, double& start, double& finish) const;
    // Selects the first item of that text (an effect or a group); false when there is none.
    bool Select(const QString& text);

    // The tree's selection changed: "Add" only for an effect; the choices follow its group.
    void Change();
    // Double click: toggles a group, or closes the dialog with OK on an effect.
    void DoubleClick(QTreeWidgetItem* item);

    QTreeWidget* List;
    QWidget* GridLayout;
    QComboBox* Placement;
    QComboBox* Duration;

private:
    EffectListKind kind_;
};

// The application's main window, or null when there is none yet.
[[nodiscard]] QWidget* FirstMainWindow();

// The one dialog of a kind for the whole run: made on first use over the application's main
// window, its window created at once, and kept until the application ends.
template <class Form> Form* SingleEffectsListForm() {
    static QPointer<Form> form;
    if (!form) {
        QWidget* owner = FirstMainWindow();
        form = new Form(owner);
        form->winId();
        // Nothing owns it: it goes when the application does.
        if (!owner) qAddPostRoutine([] { delete form.data(); });
    }
    return form.data();
}
