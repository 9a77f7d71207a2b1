#include "platform/ui/progressform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A turning ring of dots that shows the program is busy.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(32, 32);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 12;
            update();
        });
    }

protected:
    // It turns while it shows.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        const QColor base = palette().color(QPalette::WindowText);
        for (int i = 0; i < 12; ++i) {
            QColor c = base;
            c.setAlphaF(0.15 + 0.85 * ((i - step_ + 12) % 12) / 11.0);
            p.setBrush(c);
            p.setPen(Qt::NoPen);
            const double a = i * M_PI / 6.0;
            p.drawEllipse(QPointF(11 * std::cos(a), 11 * std::sin(a)), 2.5, 2.5);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

} // namespace

TProgressForm::TProgressForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Processing..."));
    OkButton()->hide();
    HelpButton()->hide();
    CancelButton()->setDefault(true);

    auto* lp = new QWidget(Body());
    lp->setObjectName(QStringLiteral("LP"));
    auto* row = new QHBoxLayout(lp);
    row->setContentsMargins(10, 5, 10, 0);
    auto* indicator = new BusyIndicator(lp);
    indicator->setObjectName(QStringLiteral("AniIndicator"));
    indicator->setAccessibleName(QStringLiteral("Working"));
    AniIndicator = indicator;
    Progress = new QProgressBar(lp);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setAccessibleName(QStringLiteral("Progress"));
    Progress->setRange(0, 1000); // tenths of a percent
    Progress->setValue(0);
    Progress->setTextVisible(false);
    Text = new QLabel(QStringLiteral("0%"), lp);
    Text->setObjectName(QStringLiteral("Text"));
    QFont f = Text->font();
    f.setPixelSize(18);
    Text->setFont(f);
    Text->setAlignment(Qt::AlignCenter);
    Text->setMinimumWidth(100);
    row->addWidget(indicator);
    row->addWidget(Progress, 1);
    row->addWidget(Text);
    auto* body = new QHBoxLayout(Body());
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(lp);
    SetClientSize(500, 70);
    setModal(false);

    blocked_ = owner ? owner->window() : QApplication::activeWindow();
    if (!blocked_) blocked_ = MainWindow();
    if (blocked_ == this) blocked_ = nullptr;
}

TProgressForm::~TProgressForm() {
    End();
    if (blocked_) blocked_->activateWindow();
}

void TProgressForm::Begin() {
    cancelled_ = false;
    running_ = true;
    if (blocked_) {
        focus_ = blocked_->focusWidget();
        blocked_->setEnabled(false);
    }
    setEnabled(true);
    show();
    // The window the user can reach takes the keys at once: without a window manager nobody
    // else would give it the focus, and Esc or Tab would go to the blocked owner.
    raise();
    activateWindow();
    CancelButton()->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
}

bool TProgressForm::SetProgress(double value) {
    const double percent = Total != 0 ? value * 100.0 / Total : 0.0;
    Progress->setValue(int(std::lround(std::clamp(percent, 0.0, 100.0) * 10)));
    // "%.1f%%" without the process locale (Qt sets it from the environment).
    Text->setText(QString::number(percent, 'f', 1) + QLatin1Char('%'));
    QApplication::processEvents();
    return cancelled_;
}

void TProgressForm::End() {
    if (!running_) return;
    running_ = false;
    hide();
    if (blocked_) {
        blocked_->setEnabled(true);
        if (focus_ && focus_->window() == blocked_ && focus_->isEnabled())
            focus_->setFocus(Qt::OtherFocusReason);
    }
}

void TProgressForm::reject() {
    // Cancel only asks while the work runs: it stops at its next SetProgress, and End hides
    // the window then.
    cancelled_ = true;
    if (!running_) TBaseForm::reject();
}
