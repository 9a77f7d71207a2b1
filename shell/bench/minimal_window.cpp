// The reference side of the start-up benchmark: the least a Qt Widgets program does to show a
// titled window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setGeometry(150, 150, 1000, 600);
    window.show();
    return QApplication::exec();
}
