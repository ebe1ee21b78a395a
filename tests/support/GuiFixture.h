#pragma once
// A fresh set of windows per test, with a private configuration folder and
// recorders in place of message boxes, the clock, process starts and links.
#include "platform/DateTime.h"
#include "platform/Message.h"
#include "platform/Process.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QListWidget;
class QPushButton;
class QWidget;
#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct RecordedMessage {
    MsgKind kind;
    QString title;
    QString text;
};

struct RecordedProcess {
    QString program;
    QStringList arguments;
    QStringList environment;
};

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes quorvel.ini (UTF-8) into the private configuration folder before createForms().
    void writeIni(const QByteArray &text);
    QByteArray readIni() const;
    QString iniPath() const;
    QString configDir() const { return m_dir.path(); }
    // Creates the ten windows in their start-up order.
    void createWindows();

    std::vector<RecordedMessage> messages;
    std::vector<SystemTime> clockCalls;
    std::vector<RecordedProcess> processes;
    QStringList openedAddresses;
    QStringList notifications; // their texts
    QStringList notificationSummaries;
    bool notificationsShown = true; // false: as if no notification service answered
    // What a started program (net) does: by default it prints 29 Feb 2028, 04:53:15 UTC.
    ProcessResult processResult{true, false, 0, QByteArray("022904532028.15\n"), QByteArray()};
    bool clockAccepts = true; // false: the clock call fails with EPERM
    // The program's answer to whether a notification area for the tray icon exists.
    bool notificationArea = true;
    // The program's local clock (microseconds since the Unix epoch): it stands still
    // unless a test moves it, so that an offset is applied exactly as measured.
    std::atomic<int64_t> localNowUs{0};
    // How often the program read its local clock (an answer's moment is taken by a read).
    std::atomic<int> localClockReads{0};
    // Called for each message as it is shown (e.g. to act while a "dialog" is up).
    std::function<void(const RecordedMessage &)> onMessage;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    bool m_hadConfig = false;
    bool m_windows = false;
};

// The texts of a list box's items, in order.
QStringList listItems(const QListWidget *list);
// A push button of a window by object name (a test failure when it is missing).
QPushButton *findButton(QWidget *window, const char *name);

// Runs fn as soon as the event loop turns, e.g. to answer a modal window that
// the next action opens.
void whenIdle(std::function<void()> fn, int delayMs = 0);
