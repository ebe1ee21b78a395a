#pragma once
// Errors the program does not handle where they arise (a refused settings write,
// a modal show of a visible window). They end the event that raised them and are
// shown by the one top-level handler; the program goes on.
#include <QString>
#include <stdexcept>

class QuorvelError : public std::runtime_error {
public:
    explicit QuorvelError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The application's title, "Quorvel" and the first two numbers of the project version
// (CMakeLists.txt): the main window's, the tray icon's and the uncaught-error box's.
QString appTitle();

// Shows an uncaught error: error box titled appTitle(), with a full stop
// appended when the text's last character sorts above '.'.
void reportUncaught(const QString &message);
QString uncaughtText(const QString &message);

// Runs one event's work; an uncaught error stops it there and is reported.
// Returns false when the work was cut short by such an error.
template <class F> bool guarded(F &&work)
{
    try {
        work();
        return true;
    } catch (const QuorvelError &e) {
        reportUncaught(e.message());
        return false;
    }
}
