#include "platform/Autostart.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why mkpath could not make the folder: the first part of the path that is missing is
// made again here, which gives the system's own reason.
QString whyNoFolder(const QString &folder)
{
    QString existing = folder;
    QString missing;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        missing = existing;
        existing = QFileInfo(existing).path();
    }
    if (missing.isEmpty())
        return folder + QStringLiteral(": ") + systemReason(ENOTDIR);
    if (!QFileInfo(existing).isDir())
        return missing + QStringLiteral(": ") + systemReason(ENOTDIR);
    if (::mkdir(QFile::encodeName(missing).constData(), 0700) != 0)
        return missing + QStringLiteral(": ") + systemReason(errno);
    ::rmdir(QFile::encodeName(missing).constData());
    return folder + QStringLiteral(": ") + systemReason(EIO);
}

bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}
} // namespace

QString StartupFolderPath(QString *why)
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    const QString folder = QDir::cleanPath(base + QLatin1String("/autostart"));
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        if (why)
            *why = whyNoFolder(folder);
        return {};
    }
    return folder + QLatin1Char('/');
}

QString desktopExecArgument(const QString &argument, bool alwaysQuote)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = alwaysQuote || argument.isEmpty();
    for (QChar c : argument) {
        if (reserved.contains(c) || c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    }
    QString out;
    if (quote)
        out += QLatin1Char('"');
    for (QChar c : argument) {
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                      || c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            out += QLatin1Char('%'); // a single '%' would start a field code
        out += c;
    }
    if (quote)
        out += QLatin1Char('"');
    return out;
}

QString desktopStringValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (i == 0 && c == QLatin1Char(' '))
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString desktopEntryText(const QString &target, const QString &arguments, const QString &description)
{
    // The program is always quoted: its path may hold anything a file name can.
    QString exec = desktopExecArgument(target, true);
    if (!arguments.isEmpty())
        exec += QLatin1Char(' ') + desktopExecArgument(arguments);
    return QLatin1String("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Quorvel\n")
        + QLatin1String("Comment=") + desktopStringValue(description) + QLatin1Char('\n')
        + QLatin1String("Exec=") + desktopStringValue(exec) + QLatin1Char('\n');
}

bool CreateShellShortcut(const QString &target, const QString &arguments, const QString &file,
                         const QString &description, QString *why)
{
    if (!QFileInfo(file).isAbsolute())
        return fail(why, file + QStringLiteral(": Der Autostart-Ordner ist unbekannt."));
    QSaveFile out(file);
    // Unbuffered: otherwise a full disk fails only in commit()'s flush, unnoticed, and an
    // empty entry replaces the old one.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(why, file + QStringLiteral(": ") + out.errorString());
    const QByteArray text = desktopEntryText(target, arguments, description).toUtf8();
    if (out.write(text) != text.size())
        return fail(why, file + QStringLiteral(": ") + out.errorString());
    if (!out.commit())
        return fail(why, file + QStringLiteral(": ") + out.errorString());
    return true;
}
