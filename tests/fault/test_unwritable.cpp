// The settings folder cannot be written: a file stands where the folder should be, or
// its file system is full. Every writer reports the refusal, the file that was there
// stays as it was, and the list editor keeps what was typed until a later close saves it.
#include "app/Forms.h"
#include "app/Unit1.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit7.h"
#include "platform/Autostart.h"
#include "platform/Errors.h"
#include "settings/IniFile.h"
#include "settings/Lists.h"
#include "support/Files.h"
#include "support/GuiFixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <sys/mount.h>

namespace {

const QString kRefused = QStringLiteral("In quorvel.ini kann nicht geschrieben werden.");
const QByteArray kStored = "; von Hand\n[Einstellungen]\nsn=1\nln=0\n"
                           "[snlist]\nnr=2\nnr1=192.0.2.10\nnr2=192.0.2.20\n[lnlist]\nnr=1\nnr1=BUERO\n";

enum class Fault { FileInsteadOfFolder, FullFileSystem };

const char *faultName(Fault f) { return f == Fault::FileInsteadOfFolder ? "FileInsteadOfFolder" : "FullFileSystem"; }
void PrintTo(Fault f, std::ostream *os) { *os << faultName(f); }

class UnwritableFolder : public GuiFixture, public ::testing::WithParamInterface<Fault> {
protected:
    void TearDown() override
    {
        GuiFixture::TearDown();
        if (m_mounted)
            ::umount2(m_folder.toLocal8Bit().constData(), MNT_DETACH);
    }

    // The settings folder becomes m_folder, with the fault in place. The file that must
    // stay unchanged is returned in m_guarded.
    void breakFolder()
    {
        m_folder = configDir() + QStringLiteral("/cfg");
        if (GetParam() == Fault::FileInsteadOfFolder) {
            m_guarded = m_folder;
            QFile f(m_guarded);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("kein Ordner\n");
        } else {
            ASSERT_TRUE(QDir().mkpath(m_folder));
            if (::mount("tmpfs", m_folder.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        "size=128k,mode=0700") != 0)
                GTEST_SKIP() << "needs a private mount namespace (run through ctest): " << std::strerror(errno);
            m_mounted = true;
            m_guarded = m_folder + QStringLiteral("/quorvel.ini");
            QFile ini(m_guarded);
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ASSERT_EQ(ini.write(kStored), kStored.size());
            ini.close();
            // Fill every last page.
            QFile filler(m_folder + QStringLiteral("/filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            int blocks = 0;
            while (filler.write(block) == block.size() && blocks < 1000)
                ++blocks;
            ASSERT_LT(blocks, 1000) << "the file system does not fill up";
        }
        m_before = readFile(m_guarded);
        qputenv("XDG_CONFIG_HOME", m_folder.toUtf8());
    }

    void repairFolder()
    {
        if (GetParam() == Fault::FileInsteadOfFolder) {
            ASSERT_TRUE(QFile::remove(m_folder));
            ASSERT_TRUE(QDir().mkpath(m_folder));
        } else {
            ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("/filler")));
        }
    }

    size_t refusals() const
    {
        return size_t(std::count_if(messages.begin(), messages.end(), [](const RecordedMessage &m) {
            return m.kind == MsgKind::Error && m.title == QStringLiteral("Quorvel 2.2") && m.text == kRefused;
        }));
    }

    // Runs steps while the list editor is up, opened as the main window's menu opens it.
    void withEditor(const std::function<void()> &steps)
    {
        whenIdle([&] {
            steps();
            if (Form7->isVisible())
                Form7->hide();
        });
        Form1->findChild<QAction *>(QStringLiteral("Listenbearbeiten1"))->trigger();
    }

    void typeServer(const QString &text)
    {
        whenIdle([&] {
            QTest::keyClicks(Form5->Edit1(), text);
            QTest::keyClick(Form5->Edit1(), Qt::Key_Return);
            if (Form5->isVisible())
                Form5->hide();
        });
        Form7->findChild<QPushButton *>(QStringLiteral("Button2"))->click();
    }

    QString m_folder;
    QString m_guarded;
    QByteArray m_before;
    bool m_mounted = false;
};

TEST_P(UnwritableFolder, EveryWriterReportsItAndNothingIsLost)
{
    breakFolder();
    if (IsSkipped())
        return;
    createWindows();
    const QStringList stored = GetParam() == Fault::FullFileSystem
                                   ? QStringList{"192.0.2.10", "192.0.2.20"}
                                   : QStringList{};

    // The list editor: the first refused close keeps it open, the second lets the user out;
    // what was typed stays in its list box either way.
    bool openAfterFirst = false;
    QStringList afterFirst, afterSecond;
    withEditor([&] {
        typeServer(QStringLiteral("time.example.test"));
        Form7->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        openAfterFirst = Form7->isVisible();
        afterFirst = listItems(Form7->ListBox1());
        Form7->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        afterSecond = listItems(Form7->ListBox1());
    });
    const QStringList typed = stored + QStringList{"time.example.test"};
    EXPECT_TRUE(openAfterFirst);
    EXPECT_EQ(afterFirst, typed);
    EXPECT_EQ(afterSecond, typed);
    EXPECT_FALSE(Form7->isVisible());
    EXPECT_EQ(refusals(), 2u);
    EXPECT_EQ(readFile(m_guarded), m_before);

    // The main window, with another source chosen than the file holds: the close is
    // refused and the window stays.
    Form1->ln()->setChecked(true);
    Form1->close();
    EXPECT_FALSE(Form1->closedForGood());
    EXPECT_EQ(refusals(), 3u);
    EXPECT_EQ(readFile(m_guarded), m_before);
    // No half-written temporary file is left behind.
    if (GetParam() == Fault::FullFileSystem) {
        EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{"filler", "quorvel.ini"}));
    }

    // Once the folder can be written, the next close of the editor saves what was typed.
    repairFolder();
    withEditor([&] { Form7->findChild<QPushButton *>(QStringLiteral("Button1"))->click(); });
    EXPECT_FALSE(Form7->isVisible());
    EXPECT_EQ(refusals(), 3u);
    const StoredLists saved = readLists(SettingsFile());
    EXPECT_EQ(saved.servers, typed);
    if (GetParam() == Fault::FullFileSystem) {
        EXPECT_EQ(saved.computers, QStringList{"BUERO"});
        EXPECT_TRUE(readFile(m_guarded).startsWith("; von Hand\n[Einstellungen]\nsn=1\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableFolder,
                         ::testing::Values(Fault::FileInsteadOfFolder, Fault::FullFileSystem),
                         [](const auto &info) { return std::string(faultName(info.param)); });

// A full disk used to pass unnoticed: the buffered data failed to reach the file only in the
// save's final flush, and an empty file replaced the old one, reported as saved.
TEST(FullDisk, WritersRefuseAndKeepTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkpath(folder));
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "needs a private mount namespace (run through ctest)";
    const QString ini = folder + QStringLiteral("/quorvel.ini");
    const QString entry = folder + QStringLiteral("/Quorvel.desktop");
    for (const QString &path : {ini, entry}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kStored);
    }
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    for (int i = 0; i < 100 && filler.write(QByteArray(4096, 'f')) == 4096; ++i) {
    }

    TIniFile file(ini);
    EXPECT_THROW(file.WriteString(QStringLiteral("snlist"), QStringLiteral("nr1"), QStringLiteral("neu")),
                 QuorvelError);
    EXPECT_THROW(writeLists(file, {"a", "b"}, {"c"}), QuorvelError);
    EXPECT_EQ(readFile(ini), kStored);
    EXPECT_FALSE(CreateShellShortcut(QStringLiteral("/usr/bin/quorvel"), QStringLiteral("/a"), entry,
                                     QStringLiteral("Quorvel Autostart")));
    EXPECT_EQ(readFile(entry), kStored);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"Quorvel.desktop", "filler", "quorvel.ini"}));
    ::umount2(folder.toLocal8Bit().constData(), MNT_DETACH);
}

} // namespace
