/*
 * Lets the user choose an instant and a picture size, renders the project there and hands the
 * picture to the caller. The instant lives in timeMs_; the slider, the time field and the step
 * buttons all change it, and a timer calls UpdateImage, which renders when instant or size differ
 * from the last render. OK passes through done and FormCloseQuery, which take over the typed time
 * and bring the preview up to date before RunSnapshotDialog copies it out. Two guards keep the
 * controls from answering each other: writing_ for the field, blocked signals for the slider.
 */
#include "shell/dialogs/snapshotform.h"

#include "audiofile/timetext.h"
#include "platform/ui/msgbox.h"
#include "playback/fuse.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/dialogs/dialogutil.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

TSnapshotSettingsForm::TSnapshotSettingsForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("SnapshotSettingsForm"));
    setWindowTitle(QStringLiteral("Snapshot Settings"));
    SetHelpKey(QStringLiteral("FuseToSnapshot.html"));
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(5, 5, 5, 0);
    column->setSpacing(5);
    Image = new QLabel(Body());
    Image->setObjectName(QStringLiteral("Image"));
    Image->setAccessibleName(QStringLiteral("Snapshot preview"));
    Image->setAlignment(Qt::AlignCenter);
    Image->setMinimumSize(1, 1);
    // With the size hints ignored, a large pixmap cannot push the window wider; the label takes
    // the space the layout leaves and UpdateImage fits the picture into it.
    Image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image->setStyleSheet(QStringLiteral("background: black;"));
    column->addWidget(Image, 1);

    TimeBar = new QSlider(Qt::Horizontal, Body());
    TimeBar->setObjectName(QStringLiteral("TimeBar"));
    TimeBar->setAccessibleName(QStringLiteral("Snapshot time slider"));
    TimeBar->setTracking(false); // a change is reported on release
    column->addWidget(TimeBar);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    Resolution = new QComboBox(Body());
    Resolution->setObjectName(QStringLiteral("Resolution"));
    Resolution->addItems({QStringLiteral("Custom"), QStringLiteral("320 x 240 (4:3)"),
                          QStringLiteral("480 x 270 (16:9)"), QStringLiteral("640 x 480 (4:3)"),
                          QStringLiteral("768 x 576 (4:3)"), QStringLiteral("960 x 540 (16:9)"),
                          QStringLiteral("1280 x 720 (16:9)"),
                          QStringLiteral("1920 x 1080 (HD 16:9)"),
                          QStringLiteral("3840 x 2160 (UHD 16:9)")});
    // Index 7, counted from Custom at 0, is 1920 x 1080, the same size the custom boxes start
    // with.
    Resolution->setCurrentIndex(7);
    AddLabel(grid, 0, QStringLiteral("Resolution:"), Resolution);
    grid->addWidget(Resolution, 0, 1);

    CustomRow = new QWidget(Body());
    auto* custom = new QHBoxLayout(CustomRow);
    custom->setContentsMargins(0, 0, 0, 0);
    X = new QSpinBox(CustomRow);
    X->setObjectName(QStringLiteral("X"));
    X->setRange(10, 10000);
    X->setValue(1920);
    X->setAccessibleName(QStringLiteral("Custom width"));
    Y = new QSpinBox(CustomRow);
    Y->setObjectName(QStringLiteral("Y"));
    Y->setRange(10, 10000);
    Y->setValue(1080);
    Y->setAccessibleName(QStringLiteral("Custom height"));
    custom->addWidget(X);
    custom->addWidget(new QLabel(QStringLiteral("by"), CustomRow));
    custom->addWidget(Y);
    custom->addStretch(1);
    grid->addWidget(CustomRow, 1, 1);

    auto* timeRow = new QHBoxLayout();
    Time = new QLineEdit(QStringLiteral("00:00:00.000"), Body());
    Time->setObjectName(QStringLiteral("Time"));
    timeRow->addWidget(Time, 1);
    // The tag is the step in hundredths of a second, negative for backwards, and is captured by
    // value because the lambda outlives this call.
    auto button = [&](const char* name, const char* caption, const char* spoken, int tag) {
        auto* b =
            MakeButton(Body(), name, QString::fromLatin1(caption), QString::fromLatin1(spoken));
        // While the button is held down, clicked fires again and again, so the time keeps
        // stepping.
        b->setAutoRepeat(true);
        b->setFixedWidth(44);
        connect(b, &QPushButton::clicked, this, [this, tag] { DeltaClick(tag); });
        timeRow->addWidget(b);
        return b;
    };
    Minus1 = button("Minus1", "-1", "Back one second", -100);
    Plus1 = button("Plus1", "+1", "Forward one second", 100);
    Minus = button("Minus", "-/100", "Back one hundredth", -1);
    Plus = button("Plus", "+/100", "Forward one hundredth", 1);
    AddLabel(grid, 2, QStringLiteral("Snapshot time (H:M:S.T):"), Time);
    grid->addLayout(timeRow, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    SetClientSize(446, 388);

    // The end and the scale must be set before SetBarSeconds, which clamps to the one and converts
    // with the other. The signals are connected further down, so this setup does not run the
    // handlers through them.
    end_ = TicksToSeconds(GetProjectEnd());
    scale_ = MsBarScale::For(end_ * 1000.0);
    TimeBar->setRange(0, scale_.ToUnits(end_ * 1000.0));
    SetBarSeconds(TicksToSeconds(GetCursorRange().start));
    TimeBarChange();
    ResolutionChange();
    connect(Resolution, &QComboBox::currentIndexChanged, this, [this] { ResolutionChange(); });
    connect(TimeBar, &QSlider::valueChanged, this, [this](int value) {
        // Moved by the user: the bar's step is as exact as the time gets.
        timeMs_ = std::min(int64_t(std::llround(scale_.ToMs(value))),
                           int64_t(std::llround(end_ * 1000.0)));
        TimeBarChange();
    });
    connect(Time, &QLineEdit::textChanged, this, [this] { TimeChange(); });
    Timer.setInterval(200);
    // Polling gathers quick changes: several keystrokes within 200 ms cost one render at the next
    // tick, not one each.
    connect(&Timer, &QTimer::timeout, this, [this] { UpdateImage(); });
    Timer.start();
}

double TSnapshotSettingsForm::BarSeconds() const {
    return double(timeMs_) / 1000.0;
}

void TSnapshotSettingsForm::SetBarSeconds(double seconds) {
    // The instant is kept in whole milliseconds beside the bar, whose steps may be coarser.
    timeMs_ = int64_t(std::llround(std::clamp(seconds, 0.0, end_) * 1000.0));
    // Read before the local blocker below changes the answer. A caller that has blocked the slider
    // itself is working from the typed text and wants the field left alone.
    const bool quiet = TimeBar->signalsBlocked();
    {
        // Without the block, the slider's handler would replace the exact instant with the
        // slider's step: were a step 10 ms, 1234 ms would fall back to 1230.
        const QSignalBlocker block(TimeBar);
        TimeBar->setValue(scale_.ToUnits(double(timeMs_)));
    }
    if (!quiet) TimeBarChange();
}

void TSnapshotSettingsForm::ResolutionChange() {
    CustomRow->setEnabled(Resolution->currentIndex() == 0);
}

// Writes the instant into the field. The flag makes TimeChange ignore the textChanged this raises,
// so the formatted text is not parsed back into the instant.
void TSnapshotSettingsForm::TimeBarChange() {
    writing_ = true;
    Time->setText(Q(TimeToText(BarSeconds(), -3, 1)));
    writing_ = false;
}

void TSnapshotSettingsForm::TimeChange() {
    if (writing_) return;
    double s = 0;
    // Text that is half typed, unreadable or outside 0 to the project end leaves the instant as it
    // was; the message waits until OK.
    if (ParseTime(Time->text().toStdWString().c_str(), s, false) != 0 || s > end_ || s < 0) return;
    // Blocking the slider here tells SetBarSeconds not to rewrite the field, which would reformat
    // the text while the user is typing.
    const QSignalBlocker quiet(TimeBar);
    SetBarSeconds(s);
}

void TSnapshotSettingsForm::DeltaClick(int tag) {
    // A tag of 100 moves by one second, -1 by 10 ms. SetBarSeconds clamps the sum, so stepping
    // back one second from 0.5 s stops at 0.
    SetBarSeconds(BarSeconds() + tag * 0.01);
}

void TSnapshotSettingsForm::GetSize(int& width, int& height) const {
    if (Resolution->currentIndex() == 0) {
        width = X->value();
        height = Y->value();
        return;
    }
    const QByteArray text = Resolution->currentText().toLatin1();
    // Reads the two leading numbers and stops at the bracket: "1920 x 1080 (HD 16:9)" gives 1920
    // and 1080. Each entry after Custom must therefore begin with width x height.
    std::sscanf(text.constData(), "%d x %d", &width, &height);
}

void TSnapshotSettingsForm::UpdateImage() {
    int w = 0, h = 0;
    GetSize(w, h);
    const double t = BarSeconds();
    // Comparing doubles exactly works because t comes from whole milliseconds: the same instant
    // gives the same value. lastTime_ starts at -1, which no instant can equal, so the first call
    // renders.
    if (t == lastTime_ && w == lastWidth_ && h == lastHeight_) return;
    // Remembered before rendering, so a picture that fails is not tried again at each tick until
    // instant or size changes.
    lastTime_ = t;
    lastWidth_ = w;
    lastHeight_ = h;
    preview_ = RenderSnapshot(SecondsToTicks(t), w, h, 0);
    // A picture that could not be composed is shown black but never saved as the snapshot.
    QImage shown = preview_;
    if (shown.isNull()) {
        shown = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::black);
    }
    // Only the copy on screen is scaled to the label; preview_ stays as rendered.
    Image->setPixmap(QPixmap::fromImage(
        shown.scaled(Image->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool TSnapshotSettingsForm::FormCloseQuery() {
    double s = 0;
    // A true result from ReadTimeEdit means no usable time was read, and the dialog stays open.
    if (ReadTimeEdit(LineEditField(Time), s)) return false;
    if (s > end_) {
        ShowWarning(L"The snapshot time cannot be past the length of the project.");
        writing_ = true;
        Time->setText(Q(TimeToText(end_, -3, 1)));
        writing_ = false;
        SetBarSeconds(end_);
        return false;
    }
    // The preview is the result: make sure it shows the instant typed.
    {
        const QSignalBlocker quiet(TimeBar);
        SetBarSeconds(s);
    }
    // The timer may lag by up to 200 ms, so an OK straight after typing would otherwise hand over
    // the previous picture.
    UpdateImage();
    return true;
}

void TSnapshotSettingsForm::done(int result) {
    // Only OK is checked; Cancel closes whatever the field holds.
    if (result == kResultOk && !FormCloseQuery()) return;
    Timer.stop();
    TBaseForm::done(result);
}

// After Cancel the caller's picture is untouched; after a failed composition it has been
// overwritten with a null image.
bool RunSnapshotDialog(QWidget* owner, QImage& picture) {
    TSnapshotSettingsForm form(owner);
    if (form.exec() != TBaseForm::kResultOk) return false;
    picture = form.Preview();
    if (picture.isNull()) {
        ShowError(L"The snapshot could not be composed.  Nothing was saved.");
        return false;
    }
    return true;
}
