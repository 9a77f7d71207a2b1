#pragma once
// "Snapshot Settings": the instant and picture size of a fuse to one still picture, with a live
// preview of the composed picture that is itself the result the command saves. UI thread only.
#include "platform/ui/baseform.h"
#include "project/ticks.h"
#include "shell/dialogs/dialogutil.h"

#include <QImage>
#include <QTimer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

class TSnapshotSettingsForm : public TBaseForm {
public:
    explicit TSnapshotSettingsForm(QWidget* owner);

    QLabel* Image;
    QSlider* TimeBar; // in steps of the scale's milliseconds
    QComboBox* Resolution;
    QWidget* CustomRow;
    QSpinBox* X;
    QSpinBox* Y;
    QLineEdit* Time;
    QPushButton* Minus1;
    QPushButton* Plus1;
    QPushButton* Minus;
    QPushButton* Plus;
    QTimer Timer;

    // The rendered preview: what the command saves after OK (null when it could not be
    // composed).
    [[nodiscard]] const QImage& Preview() const { return preview_; }
    [[nodiscard]] double BarSeconds() const;
    void SetBarSeconds(double seconds);
    void GetSize(int& width, int& height) const;

    void ResolutionChange();
    void TimeBarChange();
    void TimeChange();
    void DeltaClick(int tag);
    // Renders the preview when instant or size changed since the last one.
    void UpdateImage();
    bool FormCloseQuery();
    void done(int result) override;

private:
    double end_ = 0;     // the project end in seconds
    int64_t timeMs_ = 0; // the instant, exact
    MsBarScale scale_;
    double lastTime_ = -1;
    int lastWidth_ = 0, lastHeight_ = 0;
    bool writing_ = false;
    QImage preview_;
};

// The snapshot command's dialog: true after OK, with the picture to save in `picture`; false
// after Cancel, or after a message when the picture could not be composed.
bool RunSnapshotDialog(QWidget* owner, QImage& picture);
