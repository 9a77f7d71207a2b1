// The effect bar of the main window: the "Effect Toolbar" command that shows and hides it, and
// the drag its tiles start.
#include "effects/bar/effectbarframe.h"
#include "effects/bar/effecticon.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/timeline/drageffect.h"

#include <QAbstractButton>
#include <QAction>

void InstallEffectBarCommands(TCMMainForm& form) {
    TEffectIcon::SetDragStarter([](TEffectIcon& icon, QPointF grab) {
        if (MainForm) StartEffectDrag(icon, grab);
    });
    form.SetHandler(QStringLiteral("ActionEffectBar"), [&form] {
        // The bar may have been closed by its own button since the check mark was last set:
        // the command flips what is shown.
        const bool show = form.EffectBarFrame->isHidden();
        form.EffectBarFrame->setVisible(show);
        form.Action(QStringLiteral("ActionEffectBar"))->setChecked(show);
        LeaveOverlay(form);
    });
    if (auto* bar = dynamic_cast<TEffectBarFrame*>(form.EffectBarFrame))
        QObject::connect(bar->EffectBarClose, &QAbstractButton::clicked, &form,
                         [&form] { form.UpdateCommandStates(); });
}
