#pragma once
// "Graph Generator": fills a time span of an effect setting with points computed from one or
// two simple functions of time (sine, cosine, exponential, logarithm, line, constant), added
// or multiplied. Its choices persist in the settings branch "GraphGeneratorForm" when it closes
// with OK. The effect editor runs it and makes the points (TEffectForm::Function). UI thread.
#include "platform/ui/baseform.h"

class QComboBox;
class QRadioButton;
class QWidget;
class TFloatSpinBox;
class Section;
namespace Fx {
class Effect;
}

class TGraphGeneratorForm : public TBaseForm {
public:
    TGraphGeneratorForm(QWidget* owner, Fx::Effect& effect, Section* section);
    ~TGraphGeneratorForm() override;

    void IntervalChange();
    void OpChange();
    void done(int result) override;

    // The value (0..1 before scaling to the setting's range) of shape `kind` with amplitude
    // `a` and frequency `f` at time t; false when it cannot be evaluated (logarithm of zero or
    // of a negative number, overflow).
    static bool Shape(int kind, double a, double f, double t, double& y);

    TFloatSpinBox *From, *To, *Interval, *Points, *A1, *Freq1, *A2, *Freq2, *Time;
    QRadioButton *Spacing, *Spacing2;
    QComboBox *F1, *F2, *Op;
    QWidget* LF2L;

private:
    int result_ = 0;
    bool writing_ = false;
};
