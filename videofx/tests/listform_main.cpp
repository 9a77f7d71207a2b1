// Shows "Add Video Effect" for a look (and a screenshot) under a real display:
//   vfxlistform [text of an item to select]
#include "videofx/ui/videoeffectslistform.h"

#include <QApplication>
#include <QTreeWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TVideoEffectsListForm* form = GetVideoEffectsListForm();
    if (argc > 1) form->Select(QString::fromLocal8Bit(argv[1]));
    form->show();
    return app.exec();
}
