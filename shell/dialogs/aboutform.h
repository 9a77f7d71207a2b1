#pragma once
// The about box: two turning letters "M" and "C" drawn in pseudo-3D with QPainter (extruded,
// lit, the yellow one running through a colour loop), the program's name and version, a link
// to the web site and OK. UI thread only.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class QLabel;
class QPushButton;

class TAboutForm3D : public QDialog {
public:
    explicit TAboutForm3D(QWidget* owner);

    QLabel* Name;
    QLabel* Link;
    QPushButton* OK;
    void URLClick();

    // The picture of the turning letters at `seconds` after opening (tests render it).
    void PaintScene(QPainter& p, double seconds, const QRect& area) const;
    // The yellow material's colour at `seconds` (the 5 s loop).
    [[nodiscard]] static QColor LoopColour(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QElapsedTimer clock_;
    QTimer frames_;
};

// Shows the box modally over the owner and frees it.
void ShowAboutBox(QWidget* owner);

// The web site the link opens and the host name it shows.
inline constexpr const wchar_t* kProductSite = L"https://clipmere.org";
