#include "app/unitspl.h"

#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/units.h"
#include "dialogs/Unit5.h"
#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/Opacity.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QTimer>

Tspl::Tspl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("spl"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("spl"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // With "/s" the splash is never shown: no need to decode its picture.
    if (!appSwitches().noSplash)
        Image1->setPixmap(QPixmap(QStringLiteral(":/resources/pictures/splash.jpg")));
    Image1->setGeometry(0, 0, 224, 100);
    setFixedSize(224, 100);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(112, 50));
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer"));
    // Without the splash nothing needs the 10 ms: the start decision runs as soon as the loop turns.
    m_timer->setInterval(appSwitches().noSplash ? 0 : 10);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &Tspl::TimerTimer);
    // Where opacity cannot be changed, a call would only print a warning (Wayland)
    // or leave the window opaque anyway (X11 without a compositor).
    m_fade = !appSwitches().noSplash && windowOpacityWorks();
    setAlphaBlendValue(0);
    // The splash stays on top: no message box may open under it.
    setBeforeMessage([this] { hide(); });
    // Nor may it stand over the password prompt the clock service may put up.
    setBeforeClockService([this] { hide(); });
    FormCreate();
}

Tspl::~Tspl()
{
    setBeforeMessage({});
    setBeforeClockService({});
}

void Tspl::FormCreate()
{
    // With "/s" the window is never mapped (an X server without a compositor would
    // show it opaque at opacity 0); its timer runs the start decision all the same.
    if (appSwitches().noSplash)
        m_timer->start();
    else
        show();
}

void Tspl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void Tspl::setAlphaBlendValue(int value)
{
    m_alpha = value;
    if (m_fade)
        setWindowOpacity(value / 255.0);
}

void Tspl::step(int delta)
{
    setAlphaBlendValue(m_alpha + delta);
    // Let the window system see the new opacity; user input waits until the start is done.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(10);
}

void Tspl::fadeOut()
{
    while (m_alpha > 0)
        step(-5);
}

void Tspl::TimerTimer()
{
    // Showing a window may run events before start-up has made every window;
    // the start decision needs them all, so an early tick waits for the next one.
    if (!Form5)
        return;
    m_timer->stop();
    if (!appSwitches().noSplash) {
        while (m_alpha < 255)
            step(5);
        QThread::msleep(1000);
    }
    start->Cref1();
}
