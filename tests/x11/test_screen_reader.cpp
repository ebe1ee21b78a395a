// The built program as a screen reader sees it: the AT-SPI registry on the test's own
// session bus (at-spi2-core, started by the bus when the program asks for it), read
// with pyatspi (tests/x11/screen-reader.py), the program on its own X server.
#include "support/ProgramRun.h"
#include "XSession.h"
#include "support/PrivateBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

class ScreenReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "xdotool is missing (tools/deps.sh --test installs it)";
        QString why;
        if (!x.start(&why))
            GTEST_SKIP() << "No X server, so nothing can be shown: " << why.toStdString();
        // The machine's session services: the bus starts the accessibility bus from them.
        ASSERT_TRUE(bus.start(PrivateSessionBus::Services::Desktop)) << bus.errorString().toStdString();
        quorvel.sessionBusAddress = bus.address();
        quorvel.extraEnvironment = x.programEnvironment();
        // Qt offers its tree once a screen reader runs; here the test is the reader.
        quorvel.extraEnvironment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }

    // What the screen reader sees of the program now; empty while it is not there.
    QJsonObject seen()
    {
        QProcess reader;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("DISPLAY"), x.display());
        reader.setProcessEnvironment(env);
        reader.start(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/x11/screen-reader.py"), {QStringLiteral("Quorvel")});
        if (!reader.waitForFinished(XSession::kWaitMs)) {
            reader.kill();
            reader.waitForFinished(5000);
            return {};
        }
        m_readerErrors = QString::fromLocal8Bit(reader.readAllStandardError());
        return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    }

    // What the reader sees once it lists just these windows, or at the end of the wait.
    QJsonObject seenWithWindows(const QJsonArray &windows)
    {
        QJsonObject tree;
        waitUntil(
            [&] {
                tree = seen();
                return tree.value(QStringLiteral("windows")).toArray() == windows;
            },
            XSession::kWaitMs);
        return tree;
    }

    XSession x; // declared first: the program ends before its display
    PrivateSessionBus bus;
    ProgramRun quorvel;
    QString m_readerErrors;
};

// Started with the splash: once it has closed, the main window is the one window listed
// (Qt's own tree keeps every window it ever made, the hidden splash and the start window
// too). The menus' shortcuts come in the words the menus show.
TEST_F(ScreenReader, ListsOnlyTheShownWindowAndSaysTheShortcutsAsTheMenusShowThem)
{
    QProcess &program = quorvel.start({});
    const QJsonArray mainOnly{QStringLiteral("Quorvel 2.2")};
    const QJsonObject tree = seenWithWindows(mainOnly);
    ASSERT_FALSE(tree.isEmpty()) << "the program is not in the tree; reader: " << m_readerErrors.toStdString()
                                 << "\nprogram: " << QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
    EXPECT_EQ(QJsonDocument(tree.value(QStringLiteral("windows")).toArray()).toJson(QJsonDocument::Compact).toStdString(),
              R"(["Quorvel 2.2"])");
    const QJsonObject shortcuts = tree.value(QStringLiteral("shortcuts")).toObject();
    EXPECT_EQ(shortcuts.value(QStringLiteral("Listen bearbeiten")).toString().toStdString(), "Strg+L");
    EXPECT_EQ(shortcuts.value(QStringLiteral("Einstellungen")).toString().toStdString(), "Strg+E");
}

} // namespace
