#include "shell/style.h"

#include "platform/ui/bandedstyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The colours a scheme gives its surfaces: windows, entry fields (and alternate rows), text on
// both, buttons and their text, and text of disabled controls.
void SetSurfaces(QPalette& p, const QColor& window, const QColor& base, const QColor& text,
                 const QColor& button, const QColor& disabledText) {
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
}

} // namespace

QPalette SchemePalette(const QString& name) {
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette p = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    if (name == QLatin1String("Dark")) {
        const QColor window(45, 47, 51), base(30, 31, 34), text(225, 227, 230);
        SetSurfaces(p, window, base, text, QColor(58, 60, 65), QColor(120, 122, 126));
        p.setColor(QPalette::ToolTipBase, base);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::BrightText, Qt::red);
        p.setColor(QPalette::Highlight, QColor(42, 130, 218));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(110, 170, 230));
        p.setColor(QPalette::PlaceholderText, QColor(140, 142, 146));
        // The bevel shades around the dark surfaces. The style etches disabled text with the
        // light shade: a light one would draw disabled items brighter than enabled ones.
        p.setColor(QPalette::Light, QColor(72, 75, 80));
        p.setColor(QPalette::Midlight, QColor(62, 64, 69));
        p.setColor(QPalette::Mid, QColor(38, 40, 43));
        p.setColor(QPalette::Dark, QColor(24, 25, 27));
        p.setColor(QPalette::Shadow, QColor(12, 12, 14));
    } else if (name == QLatin1String("Transparent")) {
        // A light, glassy scheme: pale blue-grey surfaces with translucent-looking buttons.
        const QColor window(214, 224, 235), base(240, 245, 250), text(24, 32, 44);
        // Disabled commands read grey, as in the other schemes.
        SetSurfaces(p, window, base, text, QColor(200, 214, 230), QColor(128, 138, 150));
        p.setColor(QPalette::Highlight, QColor(70, 130, 180));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Disabled, QPalette::Button, QColor(208, 218, 229));
    }
    return p;
}

void ApplyScheme(const QString& name) {
    UseBandedStyle();
    QApplication::setPalette(SchemePalette(name));
}
