// The baseline for the start with a display: a Qt Widgets program that shows one window.
// With an argument the window shows it as a label: the first text makes Qt load its fonts
// (fontconfig), which a window without text never needs before it is mapped.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    if (argc > 1)
        window.setCentralWidget(new QLabel(QString::fromLocal8Bit(argv[1])));
    window.resize(386, 120);
    window.show();
    return app.exec();
}
