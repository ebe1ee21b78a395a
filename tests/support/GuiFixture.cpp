#include "support/GuiFixture.h"

#include "app/Forms.h"
#include "app/unitspl.h"
#include "platform/Clock.h"
#include "platform/NotificationArea.h"
#include "platform/OpenUrl.h"
#include "platform/Notify.h"
#include "platform/Process.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cerrno>

void GuiFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    setMessageSink([this](MsgKind kind, const QString &title, const QString &text) {
        messages.push_back({kind, title, text});
        if (onMessage)
            onMessage(messages.back());
    });
    localNowUs = localClockUs();
    setLocalClock([this] {
        ++localClockReads;
        return localNowUs.load();
    });
    setClockSetter([this](const SystemTime &st, int *err) {
        if (!clockAccepts) {
            if (err)
                *err = EPERM;
            return false;
        }
        clockCalls.push_back(st);
        return true;
    });
    setProcessRunner([this](const QString &program, const QStringList &args, const QStringList &env, int) {
        processes.push_back({program, args, env});
        return processResult;
    });
    setNotifier([this](const QString &summary, const QString &text) {
        notificationSummaries << summary;
        notifications << text;
        return notificationsShown;
    });
    setAddressOpener([this](const QString &address) { openedAddresses << address; });
    setNotificationAreaProbe([this] { return notificationArea; });
}

void GuiFixture::TearDown()
{
    if (m_windows)
        destroyForms();
    QApplication::processEvents();
    setMessageSink({});
    setClockSetter({});
    setLocalClock({});
    setProcessRunner({});
    setNotifier({});
    setAddressOpener({});
    setNotificationAreaProbe({});
    if (m_hadConfig)
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString GuiFixture::iniPath() const { return m_dir.path() + QStringLiteral("/quorvel.ini"); }

void GuiFixture::writeIni(const QByteArray &text)
{
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray GuiFixture::readIni() const
{
    QFile f(iniPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void GuiFixture::createWindows()
{
    createForms();
    m_windows = true;
    // The start decision is tested on its own; here the splash must not run it.
    spl->Timer()->stop();
    spl->hide();
}

void whenIdle(std::function<void()> fn, int delayMs)
{
    QTimer::singleShot(delayMs, qApp, std::move(fn));
}

QStringList listItems(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

QPushButton *findButton(QWidget *window, const char *name)
{
    auto *b = window->findChild<QPushButton *>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}
