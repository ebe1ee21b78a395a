#include "platform/Message.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace {
MessageSink g_sink;
std::function<void()> g_before;
bool g_toStderr = false;

QString displayText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
} // namespace

QString messageTitle(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Warning: return QStringLiteral("Warnung");
    case MsgKind::Error: return QStringLiteral("Fehler");
    case MsgKind::Information: return QStringLiteral("Information");
    }
    return {};
}

void setMessageSink(MessageSink sink) { g_sink = std::move(sink); }
void setBeforeMessage(std::function<void()> hook) { g_before = std::move(hook); }
void setMessagesToStderr(bool on) { g_toStderr = on; }
bool messagesToStderr() { return g_toStderr; }

void showMessage(MsgKind kind, const QString &text)
{
    showMessageTitled(kind, messageTitle(kind), text);
}

void showMessageTitled(MsgKind kind, const QString &title, const QString &text)
{
    if (g_before)
        g_before();
    if (g_sink) {
        g_sink(kind, title, text);
        return;
    }
    if (g_toStderr) {
        // Nobody could click a dialog: one line per message line on standard error.
        const QByteArray out = (title + QLatin1String(": ") + displayText(text)).toLocal8Bit();
        std::fprintf(stderr, "%s\n", out.constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(displayText(text));
    box.setTextFormat(Qt::PlainText);
    switch (kind) {
    case MsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgKind::Information: box.setIcon(QMessageBox::Information); break;
    }
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}
