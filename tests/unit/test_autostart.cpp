// The autostart entry: folder, file and the quoting of its Exec line.
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Undoes the key file's string escapes.
std::optional<QString> unescapeString(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            out += value[i];
            continue;
        }
        // Steps on to the character after the backslash, so that the switch sees the escape's
        // letter; a backslash at the very end has none and makes the value invalid.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i].unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: return std::nullopt;
        }
    }
    return out;
}

// Splits an Exec value into arguments as a launcher does: string escapes first,
// then the quoting rules; '%%' is a literal '%', any other field code is refused.
std::optional<QStringList> parseExec(const QString &value)
{
    // The order matters because backslashes are escaped twice. One backslash in a path stands as
    // four in the file: this step leaves two, and the quoting rules below leave one.
    const auto line = unescapeString(value);
    if (!line)
        return std::nullopt;
    // Characters that may stand only inside quotes. The space is not among them, as it separates
    // arguments and has its own branch.
    static const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
    QStringList args;
    QString current;
    // inArg is kept apart from current, so that an empty pair of quotes still yields an argument,
    // though an empty one.
    bool inArg = false, quoted = false;
    const QString &s = *line;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // Tested before the quote state, so the rule holds inside and outside quotes: "100%%"
        // reads as "100%", while "%f" or a final "%" refuses the whole line.
        if (c == QLatin1Char('%')) {
            if (i + 1 == s.size() || s[i + 1] != QLatin1Char('%'))
                return std::nullopt;
            ++i;
            current += c;
            inArg = true;
        } else if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                // Inside quotes a backslash may stand only before a double quote, a backtick, a
                // dollar sign or another backslash.
                if (i + 1 == s.size() || !QStringLiteral("\"`$\\").contains(s[i + 1]))
                    return std::nullopt;
                current += s[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ')) {
            // Several spaces in a row add no empty arguments, since inArg is already false at the
            // second one.
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == QLatin1Char('"')) {
            quoted = inArg = true;
        } else if (reserved.contains(c)) {
            return std::nullopt; // must have been quoted
        } else {
            current += c;
            inArg = true;
        }
    }
    // A quote still open at the end means that the line was cut or badly quoted.
    if (quoted)
        return std::nullopt;
    // The last argument has no space after it to push it into the list.
    if (inArg)
        args << current;
    return args;
}

QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The value of key in the [Desktop Entry] group, or nothing.
std::optional<QString> entryValue(const QString &text, const QString &key)
{
    bool inGroup = false;
    // Each group header switches inGroup on or off, so a key of the same name in another group is
    // not taken. The first match wins, and the "=" in the comparison keeps a longer key with the
    // same beginning from matching.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return std::nullopt;
}

// Runs desktop-file-validate; empty when the file passes, else its complaint.
std::optional<QString> validatorComplaint(const QString &file)
{
    // A missing tool gives nothing, which the caller can tell from the empty string of a file that
    // passed.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(tool, {file});
    if (!p.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // The word "error" in the output fails the file even with exit code 0; other remarks, such as
    // warnings, do not.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || out.contains(QLatin1String("error")))
        return out.isEmpty() ? QStringLiteral("exit code %1").arg(p.exitCode()) : out;
    return QString();
}

// Puts an environment variable back when the scope ends, even when an ASSERT leaves the test
// early. qgetenv() gives an empty array both for an unset and for an empty variable, so m_had
// records which it was.
class EnvGuard {
public:
    explicit EnvGuard(const char *name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// In order, the bad lines fail for an open quote, a backslash outside quotes, a bare dollar sign,
// a field code, and a backslash before a letter that may not follow it.
TEST(ExecParser, RejectsWhatALauncherWouldNotRead)
{
    // The parser is the test's yardstick: it must not accept sloppy quoting.
    for (const char *bad : {"\"/opt/a b", "/opt/a b\\\\\"", "/opt/a$b", "\"/opt/a\" %f", "\"/opt/\\\\q\""})
        EXPECT_FALSE(parseExec(QString::fromUtf8(bad))) << bad;
    EXPECT_EQ(parseExec(QStringLiteral("\"/opt/a b\" /a")), QStringList({"/opt/a b", "/a"}));
}

TEST(AutostartEntry, ProgramPathsSurviveTheExecLine)
{
    const QStringList targets = {
        QStringLiteral("/usr/bin/quorvel"),
        QStringLiteral("/opt/Quorvel 2.2/bin/quorvel"),
        QStringLiteral("/home/a\"b/quorvel"),
        QStringLiteral("/home/$HOME/quorvel"),
        QStringLiteral("/home/100%/quorvel %f"),
        QStringLiteral("/home/back\\slash/quorvel"),
        QStringLiteral("/home/`id`/quorvel"),
        QStringLiteral("/home/jörg/Programme/Uhr stellen/quorvel"),
        QStringLiteral("/home/it's (mine); & <more> | ~ * ? #/quorvel"),
        QStringLiteral("/tmp/all \"$`\\%ü'\\\\/quorvel"),
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Quorvel.desktop"));
    for (const QString &target : targets) {
        SCOPED_TRACE(target.toStdString());
        // The same file serves all targets, so each round after the first also replaces an
        // existing entry.
        ASSERT_TRUE(CreateShellShortcut(target, QStringLiteral("/a"), file, QStringLiteral("Quorvel Autostart")));
        const QString text = readText(file);
        EXPECT_TRUE(text.startsWith(QLatin1String("[Desktop Entry]\n")));
        EXPECT_EQ(entryValue(text, QStringLiteral("Type")), QStringLiteral("Application"));
        EXPECT_EQ(entryValue(text, QStringLiteral("Name")), QStringLiteral("Quorvel"));
        EXPECT_EQ(entryValue(text, QStringLiteral("Comment")), QStringLiteral("Quorvel Autostart"));
        const auto exec = entryValue(text, QStringLiteral("Exec"));
        ASSERT_TRUE(exec);
        // Writing and parsing must cancel out: exactly two arguments, the path unchanged and "/a",
        // however many spaces or quotes the path has.
        EXPECT_EQ(parseExec(*exec), QStringList({target, QStringLiteral("/a")})) << exec->toStdString();
        if (const auto complaint = validatorComplaint(file)) {
            EXPECT_EQ(*complaint, QString()) << text.toStdString();
        }
    }
    // This stands after the loop because GTEST_SKIP leaves the test; failures recorded before it
    // still count.
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed; the Exec lines were checked without it";
}

TEST(AutostartEntry, ControlCharactersInThePathStayInsideTheValue)
{
    // A newline must not end the Exec line and start a key of its own.
    const QString target = QStringLiteral("/opt/odd\nType=Link\tname\r/quorvel");
    const QString text = desktopEntryText(target, QStringLiteral("/a"), QStringLiteral("Quorvel Autostart"));
    // Five line ends fit the group header and the keys Type, Name, Comment and Exec. A raw newline
    // from the path would make it six.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 5);
    EXPECT_EQ(entryValue(text, QStringLiteral("Type")), QStringLiteral("Application"));
    const auto exec = entryValue(text, QStringLiteral("Exec"));
    ASSERT_TRUE(exec);
    EXPECT_EQ(parseExec(*exec), QStringList({target, QStringLiteral("/a")}));
}

TEST(AutostartEntry, SaveReplacesTheFileAndFailsWithoutAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Quorvel.desktop"));
    {
        // The old content is far longer than an entry, so a tail left behind by overwriting in
        // place would show in the comparison below. The block closes the file, and so flushes it,
        // before the save.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    ASSERT_TRUE(CreateShellShortcut(QStringLiteral("/usr/bin/quorvel"), QStringLiteral("/a"), file,
                                    QStringLiteral("Quorvel Autostart")));
    EXPECT_EQ(readText(file), desktopEntryText(QStringLiteral("/usr/bin/quorvel"), QStringLiteral("/a"),
                                               QStringLiteral("Quorvel Autostart")));
    // Hidden files are listed too, so a temporary file left by the save would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Quorvel.desktop"}));

    // A missing parent folder must make the save fail, and the save must not create that folder.
    EXPECT_FALSE(CreateShellShortcut(QStringLiteral("/usr/bin/quorvel"), QStringLiteral("/a"),
                                     dir.filePath(QStringLiteral("missing/Quorvel.desktop")),
                                     QStringLiteral("Quorvel Autostart")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST(AutostartEntry, BareFileNameIsRefusedNotWrittenToTheWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The result is stored and checked later, so the working directory is put back first.
    const bool saved = CreateShellShortcut(QStringLiteral("/usr/bin/quorvel"), QStringLiteral("/a"),
                                           QStringLiteral("Quorvel.desktop"), QStringLiteral("Quorvel Autostart"));
    QDir::setCurrent(oldCwd);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(StartupFolder, FollowsXdgConfigHomeAndCreatesTheFolder)
{
    // Both guards stand before the first change, so they hold the values from before the test.
    EnvGuard config("XDG_CONFIG_HOME");
    EnvGuard home("HOME");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path();

    struct Case {
        const char *name;
        std::optional<QString> xdg; // nothing: unset
        QString expected;
    };
    // Unset, empty and relative values all fall back to .config under HOME. These three expect the
    // same folder, so the "unset" case is the one that shows it being created; the later two find
    // it there.
    const std::vector<Case> cases = {
        {"set", base + "/cfg", base + "/cfg/autostart/"},
        {"unset", std::nullopt, base + "/home/.config/autostart/"},
        {"empty", QString(), base + "/home/.config/autostart/"},
        {"relative", QStringLiteral("relative/cfg"), base + "/home/.config/autostart/"},
    };
    // HOME points into the temporary folder, which keeps the user's own configuration out of the
    // test. The "home" folder does not exist yet, so the parents have to be created as well.
    qputenv("HOME", (base + "/home").toUtf8());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg)
            qputenv("XDG_CONFIG_HOME", c.xdg->toUtf8());
        else
            qunsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(StartupFolderPath(), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
    }
}

TEST(StartupFolder, EmptyWhenTheFolderCannotBeCreated)
{
    EnvGuard config("XDG_CONFIG_HOME");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Root ignores permissions: a regular file in the way is what stops mkdir.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_CONFIG_HOME", (blocker + "/cfg").toUtf8());
    // An empty result also shows that an absolute setting that fails does not fall back to HOME.
    EXPECT_EQ(StartupFolderPath(), QString());
    // An existing file named like the folder is no folder either.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // Here the configuration folder itself is usable, and only the last part, "autostart", is
    // taken by a regular file.
    QFile clash(dir.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(clash.open(QIODevice::WriteOnly));
    clash.close();
    EXPECT_EQ(StartupFolderPath(), QString());
}
