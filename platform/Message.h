#pragma once
// The program's one message dialog: a modal box with exactly one OK button.
#include <QString>
#include <functional>

enum class MsgKind { Warning, Error, Information };

// Shows a message of the given kind; a carriage return in text starts a new line.
void showMessage(MsgKind kind, const QString &text);

// Shows an error box with a caller-given title (used by the top-level error handler).
void showMessageTitled(MsgKind kind, const QString &title, const QString &text);

// Tests capture messages instead of showing them; pass an empty function to restore.
using MessageSink = std::function<void(MsgKind kind, const QString &title, const QString &text)>;
void setMessageSink(MessageSink sink);

// Runs before every message, however it is shown: the splash uses it to get out of
// the way, since a box must never open under it. Pass an empty function to remove it.
void setBeforeMessage(std::function<void()> hook);

// Without a display every message goes to standard error instead of a dialog.
void setMessagesToStderr(bool on);
bool messagesToStderr();

QString messageTitle(MsgKind kind);
