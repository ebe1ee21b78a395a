#include "platform/Modal.h"
#include "platform/Errors.h"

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
