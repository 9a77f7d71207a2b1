#pragma once
// What the editor's tests share: the application object, answering message boxes, and a clean
// settings store for each test.
#include "platform/ui/msgbox.h"
#include "project/edits/hold.h"
#include "project/edits/sections.h"
#include "project/section.h"
#include "project/selection.h"
#include "shell/eventlock.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Every test process has its own settings and state folders (cmake/testenv.cpp). The
// application object is the editor's own, which keeps GlobalLock with the UI thread.
// QTest keeps the mouse buttons it pressed until it releases them: a test that ends with a
// button held hands it to the next test, whose pointer moves then drag (hovers show nothing,
// presses land as a second button). Each test must end with its buttons released: one that does
// not fails, and the buttons are let go for the next.
class ReleasedButtonsCheck : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (QTestPrivate::qtestMouseButtons == Qt::NoButton) return;
        ADD_FAILURE() << "the test ends with a mouse button held (a press without its release)";
        QTestPrivate::qtestMouseButtons = Qt::NoButton;
    }
};

inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new EventLockApplication(argc, argv);
    static const bool watched = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ReleasedButtonsCheck);
        return true;
    }();
    (void)watched;
}

// Answers every box with `answer` and keeps what they showed, for the scope.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = MsgResult::Ok) : answer_(answer) {
        old_ = SetMessageBoxHook([this](const MessageBoxRecord& r) {
            boxes.push_back(r);
            return answer_;
        });
    }
    ~BoxRecorder() { SetMessageBoxHook(std::move(old_)); }
    void Answer(int answer) { answer_ = answer; }
    std::vector<MessageBoxRecord> boxes;

private:
    int answer_;
    MessageBoxHook old_;
};

// The tests' own changes of the selection, made as the edits make theirs: inside the edit hold
// (the window's video screen may be composing the picture at the marker meanwhile).
inline void SelectAlone(Section* s) {
    Edits::SelectOnlySection(*s);
}
inline void SelectToo(Section* s) {
    Edits::Hold hold;
    AddToSelection(s);
}

// Empties the editor's branch of the settings store.
void ResetSettingsStore();

// A shown window's controls fit the size it is given: none is squeezed over another, and
// all lie inside it.
inline void ExpectNoOverlaps(QWidget& form) {
    const auto Name = [](const QWidget& w, const QRect& r) {
        QString name = w.objectName();
        if (auto* label = qobject_cast<const QLabel*>(&w); label && name.isEmpty())
            name = label->text();
        return QStringLiteral("%1 (%2,%3 %4 x %5)")
            .arg(name)
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .toStdString();
    };
    std::vector<QWidget*> controls;
    const std::function<void(QWidget*)> walk = [&](QWidget* parent) {
        for (QObject* child : parent->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->isWindow() || !w->isVisibleTo(&form)) continue;
            // Plain holders and group boxes lay out controls; anything else is one control.
            if (w->metaObject() == &QWidget::staticMetaObject || qobject_cast<QGroupBox*>(w))
                walk(w);
            else
                controls.push_back(w);
        }
    };
    walk(&form);
    for (size_t i = 0; i < controls.size(); ++i) {
        const QRect a(controls[i]->mapTo(&form, QPoint(0, 0)), controls[i]->size());
        EXPECT_TRUE(form.rect().contains(a)) << Name(*controls[i], a);
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const QRect b(controls[j]->mapTo(&form, QPoint(0, 0)), controls[j]->size());
            EXPECT_FALSE(a.intersects(b))
                << Name(*controls[i], a) << " over " << Name(*controls[j], b);
        }
    }
}
