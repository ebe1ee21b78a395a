#include "platform/Modal.h"
#include "platform/Errors.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>

int showModal(QWidget *window)
{
    if (window->isVisible())
        throw QuorvelError(QStringLiteral("Aus einem sichtbaren Fenster kann kein modales gemacht werden"));
    if (auto *dialog = qobject_cast<QDialog *>(window))
        return dialog->exec();
    // Plain widgets: run a local loop until the window hides again.
    QPointer<QWidget> guard(window);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    QEventLoop loop;
    while (guard && guard->isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    if (guard)
        guard->setWindowModality(Qt::NonModal);
    return 0;
}

void bringForward(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget *openModalWindow() { return QApplication::activeModalWidget(); }

namespace {
// The window that must come forward instead of opening `window`, if any.
QWidget *alreadyThere(QWidget *window)
{
    if (QWidget *modal = openModalWindow())
        return modal;
    return window->isVisible() ? window : nullptr;
}
} // namespace

int openModal(QWidget *window)
{
    if (QWidget *there = alreadyThere(window)) {
        bringForward(there);
        return -1;
    }
    return showModal(window);
}

void openModeless(QWidget *window)
{
    if (QWidget *there = alreadyThere(window)) {
        bringForward(there);
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}
