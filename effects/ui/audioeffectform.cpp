/*
 * Adds level metering and live preview to the effect editor base for audio sections. PreviewClick
 * makes the player on first use and starts it on the edited section with raw pointers into
 * EffectList. From then on TimerPreview drives PreviewTick, which carries peaks, position and
 * errors from the player to the meter, the button and the time controls. As the player works on
 * the very effects being edited, it is stopped before one is added or removed. GuardTime tells
 * playback's own time changes from the user's, which restart the preview.
 */
#include "effects/ui/audioeffectform.h"

#include "effects/audioeffect.h"
#include "effects/ui/audioeffectslistform.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/widgetkit.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/ticks.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace {

class MeterPaintBox final : public MeterBox {
public:
    explicit MeterPaintBox(TPaintBox* box) : box_(box) {}
    [[nodiscard]] float Width() const override { return static_cast<float>(box_->width()); }
    [[nodiscard]] float Height() const override { return static_cast<float>(box_->height()); }
    void Invalidate() override { box_->update(); }

private:
    // Borrowed: the box is a Qt child of MetersBox, which owns it.
    TPaintBox* box_;
};

} // namespace

TAudioEffectForm::TAudioEffectForm(QWidget* owner, const AudioEffectsInterface& effects,
                                   AudioPreviewFactory previews)
    : TEffectForm(owner, effects), factory_(std::move(previews)) {
    setWindowTitle(QStringLiteral("Audio Effects"));
    SetHelpKey(QStringLiteral("EffectEditorAudio.html"));
    resize(673, height());

    MetersBox = new QWidget(LDetails);
    MetersBox->setObjectName(QStringLiteral("MetersBox"));
    MetersBox->setFixedWidth(35);
    MetersBox->setStyleSheet(
        QStringLiteral("#MetersBox { border: 1px solid silver; border-radius: 3px; background: "
                       "qlineargradient(x1:0, y1:1, x2:0, y2:0, stop:0 black, stop:1 #606060); }"));
    auto* inner = new QHBoxLayout(MetersBox);
    inner->setContentsMargins(2, 2, 2, 2);
    Meters = new TPaintBox(MetersBox);
    Meters->setObjectName(QStringLiteral("Meters"));
    Meters->setAccessibleName(QStringLiteral("Level meter"));
    inner->addWidget(Meters);
    LDetails->layout()->addWidget(MetersBox);
    // The adapter must exist before meter.box takes its address, and meterBox_ keeps it alive
    // because meter holds only a raw pointer.
    meterBox_ = std::make_unique<MeterPaintBox>(Meters);
    meter.box = meterBox_.get();
    Meters->onPaint = [this](QPainter& p) { meter.Paint(p); };

    TimerPreview = new QTimer(this);
    TimerPreview->setObjectName(QStringLiteral("TimerPreview"));
    TimerPreview->setInterval(50);
    // Ticks per second, taken from the timer's own interval: 1000 / 50 ms = 20. PreviewTick calls
    // meter.Tick() once per timeout, so a new interval needs the rate worked out again.
    meter.rate = 1000.0f / TimerPreview->interval();
    connect(TimerPreview, &QTimer::timeout, this, [this] { PreviewTick(); });
    connect(ButtonPreview, &QToolButton::clicked, this, [this] { PreviewClick(); });
    ButtonPreview->setEnabled(static_cast<bool>(factory_));
    // Keeps the section range set by the base constructor, but steps by 0.1 s instead of 0.01 s.
    Time->Setup(Time->minimum(), Time->maximum(), 3, 0.1);
}

TAudioEffectForm::~TAudioEffectForm() {
    DetachControls(this); // before anything of this form goes
    TimerPreview->stop();
    previewer.reset(); // stops the preview thread before the effects go
}

// Borrowed pointers in list order, valid only while EffectList keeps the effects. Disabled effects
// are included, as Enabled is not looked at here.
std::vector<AudioEffect*> TAudioEffectForm::Chain() const {
    std::vector<AudioEffect*> chain;
    for (const auto& e : EffectList)
        if (auto* a = dynamic_cast<AudioEffect*>(e.get())) chain.push_back(a);
    return chain;
}

void TAudioEffectForm::PreviewClick() {
    if (!EditedSection) return;
    if (!previewer && factory_) previewer = factory_();
    if (!previewer) return;
    if (previewer->Busy()) {
        previewer->Stop();
        ButtonPreview->setText(QStringLiteral("\u25B6"));
        ButtonPreview->setAccessibleName(QStringLiteral("Preview"));
        return;
    }
    const double t = EditingTime();
    // At the very end of the current effect, playback starts over from that effect's start;
    // otherwise, at the end of the section, from the section's start. The margin is 0.5 % of the
    // finish time itself: with an effect from 2 to 10 s, 9.96 lies above 9.95 and goes back to 2.
    if (!EffectList.empty() && CurrentEffect && t > 0.995 * CurrentEffect->Finish())
        TimeBar->SetValue(CurrentEffect->Start());
    else if (t > 0.995 * TicksToSeconds(EditedSection->To()))
        TimeBar->SetValue(TicksToSeconds(EditedSection->From()));
    // EditingTime() is read again because the time bar may just have moved, which leaves t out of
    // date.
    previewer->Start(*EditedSection, Chain(), EditingTime());
    ButtonPreview->setText(QStringLiteral("\u25A0"));
    ButtonPreview->setAccessibleName(QStringLiteral("Stop preview"));
    // Lets the next tick through even if playback has ended by then.
    wasPlaying = true;
    TimerPreview->start();
}

void TAudioEffectForm::PreviewTick() {
    meter.Tick();
    if (!previewer) return;
    const bool busy = previewer->Busy();
    ButtonPreview->setText(busy ? QStringLiteral("\u25A0") : QStringLiteral("\u25B6"));
    ButtonPreview->setAccessibleName(busy ? QStringLiteral("Stop preview")
                                          : QStringLiteral("Preview"));
    // A failure is taken whenever it happened, so none between two ticks is lost.
    const int status = previewer->TakeStatus();
    if (status != 0) {
        previewer->Stop();
        wasPlaying = false;
        ShowError(L"An error occurred during playback.");
        return;
    }
    // The first tick after the end still passes, because wasPlaying is true, and shows the last
    // levels and position. Later idle ticks stop here, so only the meter's own Tick() goes on.
    if (!busy && !wasPlaying) return;
    wasPlaying = busy;
    float peaks[8];
    const int channels = previewer->GetPeaks(peaks);
    meter.SetLevels(peaks, channels);
    const double p = previewer->Position();
    // While the time bar has the focus, playback does not pull it away from the user.
    if (!IsTimeBarFocused()) {
        // Marks the time change as playback's own; without the guard TimeChanged would stop and
        // restart the preview on every tick.
        Guards |= GuardTime;
        Time->setValue(p);
        TimeBar->SetValue(p);
        TimeChanged();
        Guards &= ~GuardTime;
    }
}

void TAudioEffectForm::TimeChanged() {
    TEffectForm::TimeChanged();
    // A time set by the user during playback restarts the preview from there, but not in the
    // middle of a drag.
    if (previewer && previewer->Busy() && DragTarget == Drag::None && !(Guards & GuardTime)) {
        previewer->Stop();
        previewer->Start(*EditedSection, Chain(), EditingTime());
        TimerPreview->start();
    }
}

bool TAudioEffectForm::CanFollowTime() {
    return !(previewer && previewer->Busy());
}

bool TAudioEffectForm::PausePreview() {
    // The button is left as it is: AddEffect resumes through PreviewClick, which starts playback
    // only if Busy() is false after this stop.
    if (!previewer || !previewer->Busy()) return false;
    previewer->Stop();
    return true;
}

void TAudioEffectForm::RemoveEffect() {
    // The running chain holds the effect about to go: the preview stops, and stays stopped.
    if (previewer) previewer->Stop();
    TEffectForm::RemoveEffect();
}

void TAudioEffectForm::AddEffect() {
    if (!EditedSection) return;
    TAudioEffectsListForm* dialog = GetAudioEffectsListForm();
    if (dialog->exec() != kResultOk) return;
    double start = 0, finish = 0;
    dialog->ChosenWindow(TicksToSeconds(EditedSection->From()), TicksToSeconds(EditedSection->To()),
                         start, finish);
    std::unique_ptr<AudioEffect> effect = dialog->CreateSelectedEffect(start, finish);
    if (!effect) return;
    Changed = true;
    // Row numbers serve as indexes into EffectList, so whatever the empty list showed must go
    // before the first effect's row.
    if (EffectList.empty()) EffectsBox->clear();
    // The running player has the old chain; resuming builds a new one that includes the added
    // effect.
    const bool resume = PausePreview();
    EffectList.push_back(std::move(effect));
    AppendEffectToList(EffectList.back().get());
    if (resume) PreviewClick();
}

std::unique_ptr<Fx::EffectEditor> CreateAudioEffectEditorForm(const AudioEffectsInterface& list,
                                                              QWidget* owner,
                                                              AudioPreviewFactory previews) {
    auto form = std::make_unique<TAudioEffectForm>(owner, list, std::move(previews));
    // The form edits clones of the list's effects, while the list itself, passed to the
    // constructor, leads to the edited section.
    form->LoadEffects(list);
    return form;
}
