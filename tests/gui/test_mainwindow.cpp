// The main window driven through its controls, with the clock, process start
// and message boxes recorded.
#include "support/Chrony.h"
#include "support/FakeNtpServer.h"
#include "support/GuiFixture.h"
#include "support/TestPki.h"

#include "about/Maker.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/UpdateMessages.h"
#include "app/units.h"
#include "sntp/NtpCheck.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

namespace {

// Drives the main window through its two source buttons, its address fields and Button1, then
// compares the recorded message boxes, clock settings and process starts with what the update
// should have caused. A test selects a source, enters text and presses the button; the press
// returns when the update has ended, so the records can be read directly afterwards. The fields
// must be filled after the window is shown, because showing it overwrites them from the stored
// lists. Records add up within a test: loops clear those they index and leave alone those that
// must stay empty throughout.
class MainWindowTest : public GuiFixture {
protected:
    // The order matters: the base fixture is set up before any window exists, and Form1 can only
    // be used once createWindows has run.
    void SetUp() override
    {
        GuiFixture::SetUp();
        createWindows();
        Form1->show();
    }

    // Qt refuses to uncheck the checked button of an auto-exclusive group, so setChecked(false)
    // would do nothing. Exclusivity is lifted for the change and then restored. While it is
    // lifted, checking one button doesn't uncheck the other, so callers have to set both.
    void select(QRadioButton *button, bool checked)
    {
        button->setAutoExclusive(false);
        button->setChecked(checked);
        button->setAutoExclusive(true);
    }

    // Both buttons are set explicitly, which makes (false, false) reachable, a state no click by a
    // user could produce from a checked pair.
    void setSources(bool server, bool computer)
    {
        select(Form1->sn(), server);
        select(Form1->ln(), computer);
    }

    // The button is found by its object name, so renaming Button1 breaks every test that presses
    // it. The click is delivered directly and returns only after its handler has.
    void pressButton() { QTest::mouseClick(Form1->findChild<QPushButton *>("Button1"), Qt::LeftButton); }
};

TEST_F(MainWindowTest, EmptyFieldOfSelectedSourceWarnsAndDoesNothingElse)
{
    // server selects the source under test: true stands for the sn button with the sntext field,
    // false for ln with lntext.
    struct Case {
        bool server;
        const char *warning;
    };
    const Case cases[] = {
        {true, "Bitte geben Sie eine gültige SNTP-/NTP Server-Adresse ein!"},
        {false, "Bitte geben Sie einen gültigen Computernamen ein!"},
    };
    // A field left with nothing but blanks and line breaks (a paste) is empty as well.
    for (const Case &c : cases) for (const QString &empty : {QString(), QStringLiteral(" \r\n\t ")}) {
        SCOPED_TRACE(c.warning);
        messages.clear();
        setSources(c.server, !c.server);
        // Only the selected source's field is empty; the other holds usable text. A check that
        // looked at the wrong field would find nothing to warn about and fail here.
        Form1->sntext()->setEditText(c.server ? empty : QStringLiteral("127.0.0.1"));
        Form1->lntext()->setEditText(c.server ? QStringLiteral("PC") : empty);
        pressButton();
        // An assertion rather than an expectation, since messages[0] is read next and must exist.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MsgKind::Warning);
        EXPECT_EQ(messages[0].title, QStringLiteral("Warnung"));
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.warning));
        // Neither list is cleared in the loop, so one stray call in any of the four passes shows
        // up here.
        EXPECT_TRUE(clockCalls.empty());
        EXPECT_TRUE(processes.empty());
    }
}

TEST_F(MainWindowTest, NeitherSourceSelectedDoesNothingAtAll)
{
    setSources(false, false);
    // Both fields are empty on purpose: if either source were still treated as selected, its
    // empty-field warning would appear.
    Form1->sntext()->setEditText(QString());
    Form1->lntext()->setEditText(QString());
    pressButton();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(clockCalls.empty());
    EXPECT_TRUE(processes.empty());
}

// The name is joined to "--server=" in a single list element, so a leading dash cannot turn it
// into an option of its own. The entry "--server=evil" becomes "--server=--server=evil", and
// blanks, quotes and "$(id)" inside a name arrive unchanged.
TEST_F(MainWindowTest, NetworkPcReadsNetTimeWithTheNameInsideOneArgument)
{
    // As typed (or pasted) and as used: line breaks and blanks around a name are no part of it.
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("BUERO"), QStringLiteral("BUERO")},
        {QStringLiteral(" \tBUERO\r\n"), QStringLiteral("BUERO")},
        {QStringLiteral("BU\nERO"), QStringLiteral("BUERO")},
        {QStringLiteral("-x; rm -rf \"$HOME\" 'a b' $(id) `id` | cat"), QStringLiteral("-x; rm -rf \"$HOME\" 'a b' $(id) `id` | cat")},
        {QStringLiteral("--server=evil"), QStringLiteral("--server=evil")},
    };
    for (const auto &[typed, name] : names) {
        SCOPED_TRACE(typed.toStdString());
        // Cleared for each name because the checks index element 0. The messages are left
        // uncleared, as they must stay empty over all names.
        processes.clear();
        setSources(false, true);
        Form1->lntext()->setEditText(typed);
        pressButton();
        ASSERT_EQ(processes.size(), 1u);
        EXPECT_EQ(processes[0].program, QStringLiteral("net"));
        // Comparing the whole list also proves there is no fourth argument, which a name split at
        // its blanks would produce.
        EXPECT_EQ(processes[0].arguments,
                  (QStringList{QStringLiteral("time"), QStringLiteral("system"), QStringLiteral("--server=") + name}));
        // net prints its local time: in UTC, no hour of a clock change is ambiguous.
        EXPECT_TRUE(processes[0].environment.contains(QStringLiteral("TZ=UTC")));
        // A network-PC update that worked says nothing.
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(clockCalls.size(), 1u);
        // The expected value follows from the fixture's preset output of net, as this test sets no
        // processResult. 21243 days after 1970 plus 17595 seconds gives 1835412795 seconds.
        EXPECT_EQ(systemTimeToUnixMs(clockCalls[0]), 1835412795000LL); // 29 Feb 2028, 04:53:15 UTC
        clockCalls.clear();
    }
}

TEST_F(MainWindowTest, ServerUpdateSetsTheClockToTheTransmitTimeAndReports)
{
    // The entry below names no port, so the request goes to 123, where this server has to listen.
    FakeNtpServer server(123);
    // 29 February 2028, 23:59:59.999 UTC (a Tuesday), fraction just below one second.
    const QDateTime when(QDate(2028, 2, 29), QTime(23, 59, 59, 999), QTimeZone::utc());
    // The fraction 0xFFFFFFFF is one 2^32nd of a second short of a full second, which is 999 when
    // cut to whole milliseconds. The transmit time thus lies less than a nanosecond before
    // midnight.
    server.setReply(FakeNtpServer::packet(FakeNtpServer::ntpSeconds(when), 0xFFFFFFFFu));
    setSources(true, false);
    Form1->sntext()->setEditText(QStringLiteral("127.0.0.1"));
    // The message contains the current time as text, which may change while the button is pressed.
    // Reading it before and after gives the two texts accepted below. The clock calls are only
    // recorded, so they don't disturb these readings.
    const QString before = dateTimeText(QDateTime::currentDateTime());
    QElapsedTimer pressed;
    pressed.start();
    pressButton();
    const qint64 pressMs = pressed.elapsed();
    const QString after = dateTimeText(QDateTime::currentDateTime());

    ASSERT_EQ(clockCalls.size(), 1u);
    // The fixture's local clock stands still, so the time set runs ahead of the transmit
    // time by exactly the real time from the answer's arrival to its use: well below 1 ms
    // on an idle machine, more on a busy one.
    const qint64 setMs = systemTimeToUnixMs(clockCalls[0]);
    EXPECT_GE(setMs, when.toMSecsSinceEpoch());
    EXPECT_LE(setMs, when.toMSecsSinceEpoch() + pressMs);
    const QDateTime set = QDateTime::fromMSecsSinceEpoch(setMs, QTimeZone::utc());
    // The expected fields are rebuilt from the value actually set instead of being written out: a
    // microsecond of delay already carries the time over to 1 March, 00:00:00.000, changing every
    // field from the month down except the year.
    SystemTime expected;
    expected.wYear = static_cast<uint16_t>(set.date().year());
    expected.wMonth = static_cast<uint16_t>(set.date().month());
    expected.wDay = static_cast<uint16_t>(set.date().day());
    // Qt counts Monday as 1 to Sunday as 7, while SystemTime has Sunday as 0. The remainder maps 7
    // to 0 and keeps the others: Tuesday stays 2.
    expected.wDayOfWeek = static_cast<uint16_t>(set.date().dayOfWeek() % 7);
    expected.wHour = static_cast<uint16_t>(set.time().hour());
    expected.wMinute = static_cast<uint16_t>(set.time().minute());
    expected.wSecond = static_cast<uint16_t>(set.time().second());
    expected.wMilliseconds = static_cast<uint16_t>(set.time().msec());
    EXPECT_EQ(clockCalls[0], expected);
    // Exactly one request: the update neither repeats a question that was answered nor asks twice
    // for one press.
    ASSERT_EQ(server.receivedCount(), 1u);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Information);
    EXPECT_EQ(messages[0].title, QStringLiteral("Information"));
    const QString prefix = QStringLiteral("Die Zeit wurde erfolgreich synchronisiert mit 127.0.0.1!\r"
                                          "Aktuelle Zeit-Daten: ");
    EXPECT_TRUE(messages[0].text == prefix + before + QLatin1Char('.')
                || messages[0].text == prefix + after + QLatin1Char('.'))
        << messages[0].text.toStdString();
}

// The key goes to the field of the source that is not selected, in both halves. That shows the
// selection decides which update runs, not the field with the focus. Return and the keypad's Enter
// are different key codes in Qt, so each is used once.
TEST_F(MainWindowTest, EnterInEitherFieldRunsTheUpdateOfTheSelectedSource)
{
    FakeNtpServer server(123);
    setSources(true, false);
    Form1->sntext()->setEditText(QStringLiteral("127.0.0.1"));
    Form1->lntext()->setEditText(QStringLiteral("PC"));
    QTest::keyClick(Form1->lntext()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(clockCalls.size(), 1u);
    EXPECT_TRUE(processes.empty());
    EXPECT_EQ(server.receivedCount(), 1u);
    // The field itself did not take the key: its text and items are unchanged.
    EXPECT_EQ(Form1->lntext()->currentText(), QStringLiteral("PC"));
    // An editable combo box normally adds its text to the list on Return; a count of 1 would mean
    // the key had reached that default handling.
    EXPECT_EQ(Form1->lntext()->count(), 0);

    setSources(false, true);
    QTest::keyClick(Form1->sntext()->lineEdit(), Qt::Key_Enter);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].arguments.last(), QStringLiteral("--server=PC"));
}

// The message names no cause, only that no connection was made. The single entry in messages also
// shows that a failed update is reported once.
TEST_F(MainWindowTest, NoReplyReportsTheConnectionErrorAndLeavesTheClock)
{
    // Nothing listens on port 123 of this private network: the request is refused.
    setSources(true, false);
    Form1->sntext()->setEditText(QStringLiteral("127.0.0.1"));
    pressButton();
    EXPECT_TRUE(clockCalls.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    EXPECT_EQ(messages[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(messages[0].text,
              QStringLiteral("Es konnte keine Verbindung zum angegebenen Server hergestellt werden!\r"
                             "Bitte vergewissern sie sich, dass die Adresse stimmt und eine Verbindung zum "
                             "Internet besteht."));
}

TEST_F(MainWindowTest, RefusedClockIsReportedWithTheMissingRightAndNoSuccess)
{
    FakeNtpServer server(123);
    // The server still answers, so the failure arises only at the last step, when the received
    // time is handed to the clock.
    clockAccepts = false;
    setSources(true, false);
    Form1->sntext()->setEditText(QStringLiteral("127.0.0.1"));
    pressButton();
    // One message in total means the error replaces the success report instead of preceding or
    // following it.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("CAP_SYS_TIME")));
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("setcap cap_sys_time+ep")));
    EXPECT_FALSE(Form1->lastUpdateDone());
}

// Every way net can fail is told, and nothing is set.
TEST_F(MainWindowTest, NetworkPcFailuresSayWhich)
{
    struct Case {
        const char *name;
        // As the cases show, the first flag says whether net started, the second whether it ran
        // out of time; then come the exit status and the output. A status of 0 is not enough for
        // success, since the output must also be a readable, plausible time.
        ProcessResult net;
        const char *text;
    };
    // Output is quoted without its final line break, and inner ones become "\r": "Usage:\nnet
    // time\n" turns into "Usage:\rnet time". The digits are month, day, hour, minute, year and
    // seconds, so 023104052001.06 means 31 February and is unreadable, while 010100002019.00 is a
    // real date and is refused only for its age.
    const Case cases[] = {
        {"net missing", {false, false, -1, {}, {}},
         "Der Befehl \"net\" konnte nicht gestartet werden.\rInstallieren Sie das Paket samba-common-bin."},
        {"refused", {true, false, 255, "Can't contact server PC. Error NT_STATUS_CONNECTION_REFUSED\n", {}},
         "Die Zeit des Netzwerk-PCs PC konnte nicht gelesen werden:\r"
         "Can't contact server PC. Error NT_STATUS_CONNECTION_REFUSED"},
        {"silent failure", {true, false, 1, {}, {}},
         "Die Zeit des Netzwerk-PCs PC konnte nicht gelesen werden (\"net\" endete mit dem Status 1)."},
        {"usage text", {true, false, 0, "Usage:\nnet time\n", {}},
         "Der Befehl \"net\" lieferte für den Netzwerk-PC PC keine lesbare Zeit:\rUsage:\rnet time"},
        {"no such day", {true, false, 0, "023104052001.06\n", {}},
         "Der Befehl \"net\" lieferte für den Netzwerk-PC PC keine lesbare Zeit:\r023104052001.06"},
        {"time-out", {true, true, -1, {}, {}}, "Der Netzwerk-PC PC hat nicht innerhalb von 30 Sekunden geantwortet."},
        // A clock far behind: its time cannot be right.
        {"before the build", {true, false, 0, "010100002019.00\n", {}},
         "Der Netzwerk-PC PC hat eine Zeit genannt, die nicht stimmen kann: 01.01.2019 00:00:00 UTC liegt vor dem "
         "Tag, an dem dieses Programm erstellt wurde ({built}).\rBitte stellen Sie dort die Uhr richtig oder wählen "
         "Sie einen anderen Netzwerk-PC."},
    };
    // The build day differs with every build, so it is computed here and put in place of {built}.
    // It is formatted in UTC, like the time quoted in the same message.
    const QString built = QDateTime::fromSecsSinceEpoch(buildTimeUnixSeconds(), QTimeZone::utc())
                              .toString(QStringLiteral("dd.MM.yyyy"));
    setSources(false, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // Sets what the next recorded start of net returns; it must be in place before the press.
        processResult = c.net;
        Form1->lntext()->setEditText(QStringLiteral("PC"));
        pressButton();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MsgKind::Error);
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.text).replace(QLatin1String("{built}"), built));
        // Never cleared in the loop, so a time set by any earlier case would be noticed too.
        EXPECT_TRUE(clockCalls.empty());
        EXPECT_FALSE(Form1->lastUpdateDone());
    }
}

// Reading the time from net works here with the fixture's preset answer; only setting it fails.
// The missing right must be named on this path just as for a server.
TEST_F(MainWindowTest, NetworkPcTimeRefusedByTheClockIsReported)
{
    clockAccepts = false;
    setSources(false, true);
    Form1->lntext()->setEditText(QStringLiteral("PC"));
    pressButton();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("CAP_SYS_TIME")));
    EXPECT_FALSE(Form1->lastUpdateDone());
}

// The reply is awaited off the event loop: the window is painted meanwhile, user
// input waits, and a close asked for during the wait comes after the update.
TEST_F(MainWindowTest, TheWindowStaysAliveWhileTheServerIsAwaited)
{
    FakeNtpServer server(123);
    // Without an answer the update runs into its time limit, which gives the ticker and the close
    // request time to act.
    server.setSilent();
    setSources(true, false);
    Form1->sntext()->setEditText(QStringLiteral("127.0.0.1"));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At 50 ms a 7-second wait allows about 140 ticks. The check asks for more than 50, which
    // leaves room for a slow machine but not for a blocked event loop.
    ticker.start(50);
    bool closedDuringWait = false;
    whenIdle([&] {
        Form1->close();
        // Still being visible straight after close() means the request was put off, not carried
        // out in the middle of the update.
        closedDuringWait = Form1->isVisible();
    }, 300);
    // Created before the press, so an end signalled too early, during the update, would be counted
    // as well.
    QSignalSpy ends(Form1, &TForm1::programEnds);
    pressButton();
    EXPECT_GT(ticks, 50) << "the event loop stood still during the 7-second wait";
    EXPECT_TRUE(closedDuringWait) << "the close did not wait for the update";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    // Gives the postponed close a turn of the event loop before the signal is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.count(), 1) << "the close asked for during the update was lost";
}

TEST_F(MainWindowTest, AnUnknownNameFailsAtOnceWithTheUsualMessage)
{
    setSources(true, false);
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
    // network.
    Form1->sntext()->setEditText(QStringLiteral("no-such-host.invalid"));
    QElapsedTimer timer;
    timer.start();
    pressButton();
    // Three seconds lie well below the 7-second wait for a silent server, so a failed lookup must
    // not be followed by that wait.
    EXPECT_LT(timer.elapsed(), 3000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("Es konnte keine Verbindung zum angegebenen Server")));
    // The message box keeps the general wording, while lastFailure holds the precise cause. The
    // two texts differ here, unlike for an invalid port.
    EXPECT_EQ(Form1->lastFailure(), QStringLiteral("Der Servername \"no-such-host.invalid\" wurde nicht gefunden."));
}

// A port that cannot be is said to be invalid, at once and for either protocol: not
// taken for a name that was not found, nor for a server that did not answer.
TEST_F(MainWindowTest, AnInvalidPortIsSaidToBeInvalid)
{
    setSources(true, false);
    // The entries cover 0 and 99999 on either side of the range 1 to 65535, and a colon with
    // nothing after it. In "[::1]:99999" only the colon after the bracket starts the port.
    for (const char *entry : {"127.0.0.1:0", "127.0.0.1:99999", "nts://127.0.0.1:0", "nts://[::1]:99999", "host:"}) {
        SCOPED_TRACE(entry);
        messages.clear();
        Form1->sntext()->setEditText(QString::fromUtf8(entry));
        QElapsedTimer timer;
        timer.start();
        pressButton();
        EXPECT_LT(timer.elapsed(), 3000);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MsgKind::Error);
        const QString text = QStringLiteral("Der Port in der Adresse %1 ist ungültig: Ein Port ist eine Zahl von 1 bis "
                                            "65535.\rBitte korrigieren Sie die Adresse.")
                                 .arg(QString::fromUtf8(entry));
        EXPECT_EQ(messages[0].text, text);
        // lastFailure holds the same text as the message box, reduced to one line by oneLine.
        EXPECT_EQ(Form1->lastFailure(), oneLine(text));
        EXPECT_TRUE(clockCalls.empty());
    }
}

// An "nts://" entry is asked with NTS only: a refused key exchange says so, naming
// the entry, and the plain server on the same address hears nothing.
TEST_F(MainWindowTest, NtsEntryIsNeverAskedWithoutNts)
{
    // This plain server is the control: it would answer if the update fell back to NTP without
    // NTS, so its count of 0 proves that no such request was sent.
    FakeNtpServer server(123);
    setSources(true, false);
    Form1->sntext()->setEditText(QStringLiteral("nts://127.0.0.1"));
    pressButton();
    EXPECT_TRUE(clockCalls.empty());
    EXPECT_EQ(server.receivedCount(), 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    const QString text = QStringLiteral("Der Server nts://127.0.0.1 hat den NTS-Schlüsselaustausch abgewiesen oder "
                                        "nicht beantwortet.\rEntweder bietet er kein NTS an, oder der TCP-Port 4460 "
                                        "ist gesperrt.");
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(Form1->lastFailure(), oneLine(text));
}

TEST_F(MainWindowTest, NtsEntrySetsTheClockAndNamesTheEntryAsWritten)
{
    // Declared first so that it outlives chrony and the trust object, which both depend on its
    // certificate files.
    const TestPki pki;
    ASSERT_TRUE(pki.made()) << pki.error().toStdString();
    Chrony chrony;
    // The configuration has to be complete before start(). The certificate and key let chrony
    // offer NTS, and ntsport must match the port in the entry below.
    chrony.extraConfig = QStringLiteral("ntsservercert %1\nntsserverkey %2\nntsport 4460\n")
                             .arg(pki.file(QStringLiteral("server.crt")), pki.file(QStringLiteral("server.key")));
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    {
        // The test authority is trusted only until this block ends, so the press has to happen
        // inside it; otherwise the server's certificate would not be accepted.
        const TestCaTrusted trusted(pki);
        ASSERT_TRUE(trusted.active());
        setSources(true, false);
        Form1->sntext()->setEditText(QStringLiteral("nts://127.0.0.1:4460"));
        pressButton();
    }

    ASSERT_EQ(clockCalls.size(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Information);
    // Only the start is compared, because the rest is the current time. The entry appears with its
    // scheme and port, just as it was typed.
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("Die Zeit wurde erfolgreich synchronisiert mit "
                                                           "nts://127.0.0.1:4460!\rAktuelle Zeit-Daten: ")))
        << messages[0].text.toStdString();
}

TEST_F(MainWindowTest, CloseWritesTheSourceChoiceAndEndsTheProgram)
{
    // The spy has to be connected before close(), which emits the signal while it runs.
    QSignalSpy ends(Form1, &TForm1::programEnds);
    setSources(false, true);
    EXPECT_TRUE(Form1->close());
    EXPECT_EQ(ends.count(), 1);
    const QByteArray ini = readIni();
    // The numbers mirror the two buttons: 0 for the unchecked sn and 1 for the checked ln.
    EXPECT_TRUE(ini.contains("sn=0")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("ln=1")) << ini.toStdString();
}

TEST_F(MainWindowTest, CloseWithHideOnCloseHidesAndStillWrites)
{
    QSignalSpy ends(Form1, &TForm1::programEnds);
    // With tray(true), closing only hides the window: the close is refused, so close() returns
    // false although the window disappears, and programEnds is not emitted.
    Form1->tray(true);
    setSources(true, false);
    EXPECT_FALSE(Form1->close());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(ends.count(), 0);
    const QByteArray ini = readIni();
    EXPECT_TRUE(ini.contains("sn=1"));
    EXPECT_TRUE(ini.contains("ln=0"));
}

TEST_F(MainWindowTest, RefusedWriteAtCloseShowsTheErrorAndKeepsTheWindow)
{
    // A file where the configuration folder should be: the write cannot succeed.
    const QString blocker = configDir() + QStringLiteral("/blocker");
    // Opening for writing creates the empty file. A regular file in the middle of a path stops
    // even root, whom a write-protected folder would not.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Changed only after the windows exist, so the test also relies on the path being worked out
    // anew when the file is written.
    qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/config")).toUtf8());

    QSignalSpy ends(Form1, &TForm1::programEnds);
    // Here false means the close was abandoned: the window stays open and the program keeps
    // running, so the choice is not silently lost.
    EXPECT_FALSE(Form1->close());
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(ends.count(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    EXPECT_EQ(messages[0].title, QStringLiteral("Quorvel 2.2"));
    EXPECT_EQ(messages[0].text, QStringLiteral("In quorvel.ini kann nicht geschrieben werden."));
}

TEST_F(MainWindowTest, ShowingFillsTheFieldsFromTheFirstEntries)
{
    // The fields are filled when the window is shown, and show() on a visible window does nothing,
    // so it has to be hidden first.
    Form1->hide();
    writeIni("[snlist]\nnr=2\nnr1=first.example\nnr2=second.example\n[lnlist]\nnr=1\nnr1=BUERO\n");
    // Rereads the lists from the file just written; it must run before show(), which takes its
    // entries from them.
    start->neustart();
    // Placeholder text proves that showing replaces what was in the fields, rather than filling
    // only empty ones.
    Form1->sntext()->setEditText(QStringLiteral("typed"));
    Form1->lntext()->setEditText(QStringLiteral("typed"));
    Form1->show();
    EXPECT_EQ(Form1->sntext()->currentText(), QStringLiteral("first.example"));
    EXPECT_EQ(Form1->lntext()->currentText(), QStringLiteral("BUERO"));
    EXPECT_EQ(Form1->sntext()->count(), 2);

    // Empty lists: the default server, and the computer field keeps its text.
    Form1->hide();
    writeIni("[snlist]\nnr=0\n[lnlist]\nnr=0\n");
    start->neustart();
    Form1->lntext()->setEditText(QStringLiteral("typed"));
    Form1->show();
    EXPECT_EQ(Form1->sntext()->currentText(), QString::fromLatin1(kDefaultServer));
    EXPECT_EQ(Form1->lntext()->currentText(), QStringLiteral("typed"));
}

TEST_F(MainWindowTest, MenuHasEveryItemWithItsShortcut)
{
    // A null text stands for the homepage item, whose label is built from maker::HomepageHost. An
    // empty shortcut gives an empty key sequence, which equals that of an action without one.
    struct Item {
        const char *name;
        const char *text;
        const char *shortcut;
    };
    const Item items[] = {
        {"Listenbearbeiten1", "&Listen bearbeiten", "Ctrl+L"},
        {"Einstellungen1", "&Einstellungen", "Ctrl+E"},
        {"Schlieen1", "&Schließen", "Alt+F4"},
        {"Homepage1", nullptr, ""}, // the homepage's host, set when the program is built
        {"ber1", "&Über", ""},
    };
    for (const Item &item : items) {
        SCOPED_TRACE(item.name);
        // The lookup uses object names, which lack the ß and Ü of the visible texts and must match
        // exactly.
        auto *action = Form1->findChild<QAction *>(QString::fromLatin1(item.name));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), item.text ? QString::fromUtf8(item.text)
                                            : QLatin1Char('&') + QString::fromUtf8(maker::HomepageHost));
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(item.shortcut)));
        EXPECT_FALSE(action->icon().isNull());
    }
}

TEST_F(MainWindowTest, HomepageItemOpensTheHomepage)
{
    Form1->findChild<QAction *>("Homepage1")->trigger();
    // Comparing with a one-element list also rules out a second opening from a single trigger.
    EXPECT_EQ(openedAddresses, QStringList{QString::fromUtf8(maker::Homepage)});
}

} // namespace
