/*
 * Presents section frames to assistive tools as selectable list items and announces changes of
 * selection. The installed factory builds the interfaces; the notification makes a reader ask for
 * the state again.
 */
#include "shell/timeline/sectionaccess.h"

#include "project/selection.h"
#include "shell/timeline/sectionframe.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class SectionAccessible final : public QAccessibleWidget {
public:
    explicit SectionAccessible(TSectionFrame* frame)
        : QAccessibleWidget(frame, QAccessible::ListItem), frame_(frame) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // A frame out of sight takes up the selection look only when it shows again: until
        // then the selection itself answers.
        s.selected =
            frame_->isVisible() ? frame_->IsShownSelected() : IsSelected(&frame_->GetSection());
        return s;
    }

private:
    TSectionFrame* frame_;
};

} // namespace

void InstallSectionAccessibility() {
    // The static's initializer runs once, so each frame's constructor can call this.
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString& key, QObject* object) -> QAccessibleInterface* {
                // Qt asks with the class names up the object's inheritance chain; the cast picks
                // out section frames and null leaves other widgets to Qt.
                if (key != QLatin1String("QWidget")) return nullptr;
                auto* frame = dynamic_cast<TSectionFrame*>(object);
                return frame ? new SectionAccessible(frame) : nullptr;
            });
        return true;
    }();
    (void)installed;
}

void NotifySectionSelected(TSectionFrame& frame) {
    // Skips the event when no assistive tool is active.
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(&frame, changed);
    QAccessible::updateAccessibility(&event);
}
