#pragma once
// The autostart entry: an XDG desktop entry in the user's autostart folder.
#include <QString>

// The autostart folder ($XDG_CONFIG_HOME/autostart/, else ~/.config/autostart/),
// created when missing, ending in '/'; empty when it cannot be created, and then, where
// why is given, the folder's path and the system's reason.
QString StartupFolderPath(QString *why = nullptr);

// Writes a desktop entry that starts target with arguments, replacing the file
// atomically. True when the file was saved. A relative file name (the folder was
// unknown) is refused: an entry in the current directory would start nothing. On
// failure why (where given) gets the file's path and the system's reason.
bool CreateShellShortcut(const QString &target, const QString &arguments, const QString &file,
                         const QString &description, QString *why = nullptr);

// One argument of an Exec line: quoted when it holds a reserved character (or
// always), with '"', '`', '$' and '\' escaped inside the quotes and '%' doubled.
QString desktopExecArgument(const QString &argument, bool alwaysQuote = false);
// A value as the key file stores it: backslash, newline, tab and carriage return
// escaped, a leading blank as "\s".
QString desktopStringValue(const QString &value);
// The whole entry's text.
QString desktopEntryText(const QString &target, const QString &arguments, const QString &description);
