/*
 * Builds named, accessible controls for forms and keeps their order and callbacks consistent. The
 * Make functions create a control under its parent, which owns it, and pass it through Named to
 * NameControl; labels then name their buddy only where it has no name yet. FollowShownOrder
 * reorders existing siblings and their Tab stops, while DetachControls cuts a form off from its
 * children before it is destroyed. The pressed glow is a child widget that follows its button's
 * size and checked state by itself.
 */
#include "platform/ui/widgetkit.h"

#include "platform/ui/baseform.h"
#include "platform/ui/floatcontrols.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <unordered_map>

// Turns "R&&D:" into "R&D": the pair is parked as \x01, single marks go, the parked one comes back
// as an ampersand and the colon is chopped.
QString AccessibleCaption(const QString& caption) {
    QString text = caption;
    // "&&" shows one ampersand; a single one marks the mnemonic.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':'))) text.chop(1);
    // Trimmed again because the chop can uncover a space, as in "Title :".
    return text.trimmed();
}

// A null name leaves the object name alone. Objects that are not widgets, such as actions, take
// the object name only.
void NameControl(QObject* control, const char* name, const QString& accessible) {
    if (name) control->setObjectName(QString::fromLatin1(name));
    if (accessible.isEmpty()) return;
    auto* widget = qobject_cast<QWidget*>(control);
    if (!widget) return;
    widget->setAccessibleName(AccessibleCaption(accessible));
    // On Linux a drop-down reads its current item as its name and what it is only from a label
    // or its description: one without a label says its name as its description.
    if (qobject_cast<QComboBox*>(widget) && widget->accessibleDescription().isEmpty())
        widget->setAccessibleDescription(AccessibleCaption(accessible));
}

void FollowShownOrder(const std::vector<QWidget*>& shown) {
    if (shown.size() < 2) return;
    QWidget* parent = shown.front()->parentWidget();
    if (!parent) return;
    // The parent's children: each one placed under the next, from the last one back, so that
    // they stand together in order where the last one stood.
    const QObjectList& children = parent->children();
    bool ordered = true;
    for (qsizetype i = 0, last = -1; i < qsizetype(shown.size()); ++i) {
        const qsizetype at = children.indexOf(shown[size_t(i)]);
        // A widget that is not a child of this parent gives index -1, so it counts as out of order
        // as well; the restacking below then passes over it.
        if (at <= last) {
            ordered = false;
            break;
        }
        last = at;
    }
    if (!ordered) {
        // With children C, A, X, B and shown A, B, C: B goes under C (B, C, A, X), then A under B
        // (A, B, C, X). The last shown widget is the anchor and does not move.
        for (size_t i = shown.size() - 1; i-- > 0;)
            if (shown[i]->parentWidget() == parent) shown[i]->stackUnder(shown[i + 1]);
        QAccessibleEvent reorder(parent, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
    // The Tab stops, each widget's own in the order they had, chained in the shown order where
    // the first of them stood in the window's chain.
    std::vector<std::vector<QWidget*>> owns;
    size_t count = 0;
    for (QWidget* w : shown) {
        std::vector<QWidget*>& own = owns.emplace_back();
        if (w->focusPolicy() & Qt::TabFocus) own.push_back(w);
        // The search covers all descendants, not just direct children; one that is a window itself
        // is left out.
        for (QWidget* c : w->findChildren<QWidget*>())
            if (!c->isWindow() && (c->focusPolicy() & Qt::TabFocus)) own.push_back(c);
        count += own.size();
    }
    if (count < 2) return;
    QWidget* window = parent->window();
    std::unordered_map<const QWidget*, int> place;
    int n = 0;
    // Numbers the window's focus chain from 0, starting after the window and stopping when the
    // ring comes back to it.
    for (QWidget* at = window->nextInFocusChain(); at && at != window; at = at->nextInFocusChain())
        place.emplace(at, n++);
    auto placeOf = [&place](const QWidget* w) {
        const auto it = place.find(w);
        // A widget not met in the chain sorts behind those that were.
        return it == place.end() ? INT_MAX : it->second;
    };
    std::vector<QWidget*> stops;
    for (std::vector<QWidget*>& own : owns) {
        // Sorting within one shown widget keeps its inner Tab order; only the groups change
        // places.
        std::stable_sort(own.begin(), own.end(), [&](const QWidget* a, const QWidget* b) {
            return placeOf(a) < placeOf(b);
        });
        stops.insert(stops.end(), own.begin(), own.end());
    }
    if (stops.size() < 2) return;
    const QWidget* first =
        *std::min_element(stops.begin(), stops.end(), [&](const QWidget* a, const QWidget* b) {
            return placeOf(a) < placeOf(b);
        });
    // Taken before any relinking, since the calls below change the chain. This neighbour in front
    // of the earliest stop is where the new run is hooked in.
    QWidget* previous = first->previousInFocusChain();
    for (QWidget* stop : stops) {
        // Links that are already right are left alone. For a chain P, a, b, c and stops c, a, b,
        // only P to c is set; that gives P, c, a, b and the other links hold.
        if (previous && previous != stop && previous->nextInFocusChain() != stop)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& accessible) {
    return Named(new QPushButton(caption, parent), name, accessible);
}

QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text,
                            const QString& accessible, int flags, int width) {
    auto* b = Named(new QToolButton(parent), name, accessible);
    b->setText(text);
    b->setCheckable((flags & ToolCheckable) != 0);
    b->setAutoRaise((flags & ToolFlat) != 0);
    // A width of 0 or less leaves the size to the layout.
    if (width > 0) b->setFixedWidth(width);
    return b;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QCheckBox(caption, parent), name);
}

QComboBox* MakeComboBox(QWidget* parent, const char* name, const QStringList& items,
                        const QString& accessible) {
    auto* box = Named(new QComboBox(parent), name, accessible);
    box->addItems(items);
    return box;
}

QSlider* MakeSlider(QWidget* parent, const char* name, const QString& accessible,
                    Qt::Orientation orientation) {
    return Named(new QSlider(orientation, parent), name, accessible);
}

TFloatSpinBox* MakeFloatSpinBox(QWidget* parent, const char* name, const QString& accessible) {
    return Named(new TFloatSpinBox(parent), name, accessible);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy) {
    auto* label = Named(new QLabel(caption, parent), name);
    if (buddy) {
        label->setBuddy(buddy);
        // A name given when the buddy was made wins over the caption, so the buddy has to exist,
        // with its own name if it needs one, before its label.
        if (buddy->accessibleName().isEmpty()) buddy->setAccessibleName(AccessibleCaption(caption));
        // A drop-down reads its current item as its name: its label reaches the reader as its
        // description (see NameControl).
        if (qobject_cast<QComboBox*>(buddy) && buddy->accessibleDescription().isEmpty())
            buddy->setAccessibleDescription(AccessibleCaption(caption));
    }
    return label;
}

QLabel* MakeValueLabel(QWidget* parent, const char* name, const QString& text,
                       const QString& description) {
    auto* label = Named(new QLabel(text, parent), name);
    label->setAccessibleDescription(description);
    return label;
}

QAction* MakeAction(QObject* parent, const char* name, const QString& text, const QString& hint) {
    auto* a = Named(new QAction(text, parent), name);
    // The tool tip falls back to the action's text, but without a hint the status tip stays empty.
    a->setToolTip(hint.isEmpty() ? text : hint);
    a->setStatusTip(hint);
    a->setEnabled(false);
    return a;
}

QLabel* AddLabel(QGridLayout* grid, int row, const QString& caption, QWidget* buddy, int column,
                 Qt::Alignment align) {
    // The grid must already belong to a widget, which becomes the label's parent.
    QLabel* label = MakeLabel(grid->parentWidget(), nullptr, caption, buddy);
    label->setAlignment(align);
    grid->addWidget(label, row, column);
    return label;
}

// Changing the index emits the box's usual change signals, so connected slots run as they do for a
// user's choice.
bool SelectByText(QComboBox* box, const QString& text) {
    const int i = box->findText(text, Qt::MatchExactly);
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

bool SelectByTag(QComboBox* box, int tag) {
    // Searches the items' user data, not their text, so the items must have been added with an int
    // as data.
    const int i = box->findData(tag);
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

QWidget* ActiveOwner() {
    // A modal widget comes before the active window, so that a new dialog belongs to the window
    // that holds the input.
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return MainWindow();
}

void DetachControls(QObject* form) {
    for (QObject* child : form->findChildren<QObject*>()) {
        // Drops only the connections whose receiver or context object is the form; those to other
        // objects stay.
        QObject::disconnect(child, nullptr, form, nullptr);
        // The float controls' onChange is a plain member, not a Qt connection, so the disconnect
        // above does not reach it.
        if (auto* box = dynamic_cast<TFloatSpinBox*>(child))
            box->onChange = nullptr;
        else if (auto* bar = dynamic_cast<TFloatTrackBar*>(child))
            bar->onChange = nullptr;
    }
}

namespace {

// The glow over a pressed button: a child as large as the button, drawn after it.
class PressedGlow final : public QWidget {
public:
    PressedGlow(QAbstractButton* button, QRgb colour, double opacity)
        : QWidget(button), button_(button), colour_(QColor::fromRgba(colour)), opacity_(opacity) {
        setObjectName(QStringLiteral("PressedGlow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(button->rect());
        button->installEventFilter(this);
        // The checked state is read at paint time, so a toggle needs no more than a repaint.
        connect(button, &QAbstractButton::toggled, this, [this](bool) { update(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::Resize) setGeometry(button_->rect());
        // The filter only watches; returning false lets the button handle its own resize.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        if (!button_->isChecked()) return;
        QPainter p(this);
        // A soft edge: 1 px rings whose strength falls off with the distance from the edge.
        constexpr int kDepth = 5;
        for (int i = 0; i < kDepth; ++i) {
            // The strengths from the edge inwards are 1, 0.64, 0.36, 0.16 and 0.04, each
            // multiplied by the colour's own alpha and the opacity.
            const double fall = 1.0 - double(i) / kDepth;
            QColor c = colour_;
            c.setAlphaF(float(colour_.alphaF() * opacity_ * fall * fall));
            p.setPen(QPen(c, 1));
            p.setBrush(Qt::NoBrush);
            // The half pixel centres the 1 px pen on a pixel row, so ring i covers exactly the
            // pixels i steps in from the edge.
            p.drawRect(QRectF(rect()).adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5));
        }
    }

private:
    QAbstractButton* button_;
    QColor colour_;
    double opacity_;
};

} // namespace

// Call it before the button is first shown: a child added to a visible widget stays hidden until
// it is shown itself. The colour needs its alpha byte, since an alpha of 0 draws nothing. A second
// call lays another glow over the first.
void AddPressedGlow(QAbstractButton* button, QRgb colour, double opacity) {
    if (button) new PressedGlow(button, colour, opacity);
}
