// Shows each window of Quorvel in turn on the X display and saves a picture of it
// (import -window root, cut to the window), for the README.
// Usage: quorvel_shots OUTPUT_DIR
#include "about/Unit2.h"
#include "app/AppFont.h"
#include "app/AppIcon.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "app/unitspl.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstdio>

namespace {

QString g_out;
int g_failures = 0;

void settle(int ms = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Without a window manager there is no frame: the window's geometry is what is on screen.
void shoot(QWidget *window, const char *name)
{
    settle();
    const QRect r = window->frameGeometry();
    const QString file = QDir(g_out).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    const int rc = QProcess::execute(QStringLiteral("import"),
                                     {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                      crop, QStringLiteral("+repage"), file});
    if (rc != 0) {
        std::fprintf(stderr, "quorvel_shots: import failed for %s\n", name);
        ++g_failures;
    } else {
        std::printf("%s (%s)\n", qPrintable(file), qPrintable(crop));
    }
}

const char kExampleIni[] = "[Einstellungen]\nsn=1\nln=0\ntray=0\n"
                           "[snlist]\nnr=3\nnr1=de.pool.ntp.org\nnr2=pool.ntp.org\nnr3=192.0.2.10\n"
                           "[lnlist]\nnr=2\nnr1=BUERO\nnr2=SERVER\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel_shots OUTPUT_DIR\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);

    // Example lists in a settings file of its own; the user's stays untouched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QFile ini(QDir(config.path()).filePath(QStringLiteral("quorvel.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write(kExampleIni) < 0)
        return 1;
    ini.close();
    // Nothing here updates the clock; should anything try, it is refused.
    setClockSetter([](const SystemTime &, int *error) {
        if (error)
            *error = EPERM;
        return false;
    });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setFont(dialogFont());
    QApplication::setQuitOnLastWindowClosed(false);

    createForms();
    // The windows are shown one by one here, not by the start decision.
    spl->Timer()->stop();
    spl->hide();

    Form1->show();
    shoot(Form1, "main-window");
    Form1->hide();

    spl->setAlphaBlendValue(255);
    spl->show();
    // Its show event starts the timer, whose tick would run the start decision.
    spl->Timer()->stop();
    shoot(spl, "splash");
    spl->hide();

    Form7->ListBox1()->setCurrentRow(0);
    Form7->show();
    shoot(Form7, "list-editor");

    Form5->show();
    Form5->Edit1()->setText(QStringLiteral("time.example.org"));
    shoot(Form5, "add-server");
    Form5->hide();

    Form7->ListBox2()->setCurrentRow(0);
    Form9->show();
    shoot(Form9, "change-computer");
    Form9->hide();
    Form7->hide();

    Form3->show();
    shoot(Form3, "settings");
    Form3->hide();

    Form2->show();
    shoot(Form2, "about");
    Form2->hide();

    QMenu *menu = start->PopupMenu1();
    menu->popup(QPoint(100, 100));
    shoot(menu, "tray-menu");
    menu->hide();

    destroyForms();
    return g_failures == 0 ? 0 : 1;
}
