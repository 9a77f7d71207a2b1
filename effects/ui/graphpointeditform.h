#pragma once
// The point callout: the small borderless dialog in which the timeline's graph view edits one
// graph point (value, time, shape, anchor). The caller places it under the point, fills it
// (SetupParameterSpinBox for `Y`), runs it modally and applies the values on result 1, or
// deletes the point on result 7. Clicking outside it closes it like OK. UI thread only.
#include <QDialog>
#include <QImage>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TFloatSpinBox;

class TGraphPointEditForm : public QDialog {
public:
    static constexpr int kResultApply = 1;
    static constexpr int kResultDelete = 7;
    // Pixels kept right of and below the callout for its shadow.
    static constexpr int ShadowRoom = 3;

    explicit TGraphPointEditForm(QWidget* owner);

    QLabel* YLabel;
    TFloatSpinBox* Y;
    QToolButton *Line, *Curve;
    QLabel* TimeLabel;
    QLineEdit* Time;
    QComboBox* Anchor;
    QPushButton *Delete, *Close;

    // OK is also the cancel button: Escape closes the callout as OK.
    void reject() override { done(kResultApply); }

    // Shown, the callout first takes what the screen holds where it will stand as its backdrop:
    // its see-through parts (around the tip and the corners, the shadow's half-dark edge) then
    // show what lies beneath also where no compositor blends windows (Xvfb, many X desktops
    // draw a see-through window's clear pixels black).
    void setVisible(bool visible) override;
    // The picture its clear parts show (a null picture: none, the window is left see-through).
    void SetBackdrop(const QImage& under) {
        backdrop_ = under;
        update();
    }

protected:
    // Losing the activation closes the callout as OK.
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage backdrop_;
};
