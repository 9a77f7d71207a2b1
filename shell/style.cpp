#include "shell/style.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

QPalette SchemePalette(const QString& name) {
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette p = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    if (name == QLatin1String("Dark")) {
        const QColor window(45, 47, 51), base(30, 31, 34), text(225, 227, 230);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, window);
        p.setColor(QPalette::ToolTipBase, base);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(58, 60, 65));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::BrightText, Qt::red);
        p.setColor(QPalette::Highlight, QColor(42, 130, 218));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(110, 170, 230));
        p.setColor(QPalette::PlaceholderText, QColor(140, 142, 146));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(120, 122, 126));
    } else if (name == QLatin1String("Transparent")) {
        // A light, glassy scheme: pale blue-grey surfaces with translucent-looking buttons.
        const QColor window(214, 224, 235), base(240, 245, 250), text(24, 32, 44);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, window);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(200, 214, 230));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Highlight, QColor(70, 130, 180));
        p.setColor(QPalette::HighlightedText, Qt::white);
        // Disabled commands read grey, as in the other schemes.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(128, 138, 150));
        p.setColor(QPalette::Disabled, QPalette::Button, QColor(208, 218, 229));
    }
    return p;
}

void ApplyScheme(const QString& name) {
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(SchemePalette(name));
}
