// Floors for a run without a display: start Qt the way the program would and end at once.
// PROBE_WIDGETS links Qt Widgets (a use the loader must resolve, never reached);
// PROBE_QAPPLICATION makes a QApplication (run it with QT_QPA_PLATFORM=minimal).
#include <QCoreApplication>
#include <QDBusConnection>
#if defined(PROBE_WIDGETS) || defined(PROBE_QAPPLICATION)
#include <QApplication>
#endif

int main(int argc, char **argv)
{
#ifdef PROBE_QAPPLICATION
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // Never true in the benchmark: keeps the libraries linked as a real program would use them.
    if (argc > 100) {
        QDBusConnection::systemBus().isConnected();
#ifdef PROBE_WIDGETS
        QApplication::beep();
#endif
    }
    return 0;
}
