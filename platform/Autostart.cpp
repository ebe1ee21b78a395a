#include "platform/Autostart.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

QString StartupFolderPath()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    const QString folder = QDir::cleanPath(base + QLatin1String("/autostart"));
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return {};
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
                         const QString &description)
{
    if (!QFileInfo(file).isAbsolute())
        return false;
    QSaveFile out(file);
    // Unbuffered: otherwise a full disk fails only in commit()'s flush, unnoticed, and an
    // empty entry replaces the old one.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray text = desktopEntryText(target, arguments, description).toUtf8();
    if (out.write(text) != text.size())
        return false;
    return out.commit();
}
