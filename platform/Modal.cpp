#include "platform/Modal.h"
#include "platform/Errors.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>
#include <vector>

namespace {
// The windows showModal has open, in the order they were opened.
std::vector<QPointer<QWidget>> g_modals;

void followBlockedActivations();
} // namespace

int showModal(QWidget *window)
{
    if (window->isVisible())
        throw QuorvelError(QStringLiteral("Aus einem sichtbaren Fenster kann kein modales gemacht werden"));
    followBlockedActivations();
    g_modals.emplace_back(window);
    const auto closed = qScopeGuard([] { g_modals.pop_back(); });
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
// The open modal windows from the first opened to the one to answer first. Message
// boxes run their own modal loop: they come after the windows opened here.
std::vector<QWidget *> modalChain()
{
    std::vector<QWidget *> chain;
    const auto add = [&chain](QWidget *window) {
        if (window && window->isVisible() && window->isModal()
            && std::find(chain.begin(), chain.end(), window) == chain.end())
            chain.push_back(window);
    };
    for (const QPointer<QWidget> &window : g_modals)
        add(window);
    for (QWidget *window : QApplication::topLevelWidgets())
        add(window);
    if (QWidget *top = QApplication::activeModalWidget()) {
        chain.erase(std::remove(chain.begin(), chain.end(), top), chain.end());
        chain.push_back(top);
    }
    return chain;
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Keeps the show event from the window while it is mapped anew: for the window it is
// no new showing, and what its fields hold stays.
class NoShowEvent : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Show; }
};

// On Wayland a window that maps takes the focus and the top, and a program has no
// other way to give either to one of its windows: raise() has no request there, and
// an activation needs a token from a recent input event, which a click in the panel's
// menu or a second start does not give. So the modal window is mapped anew over its
// parent. Only its native window goes and comes: the widget stays shown, so its modal
// loop goes on.
void mapAgainOver(QWidget *modal, QWindow *parent)
{
    QWindow *native = modal->windowHandle();
    modal->setAttribute(Qt::WA_DontShowOnScreen, true);
    modal->setAttribute(Qt::WA_DontShowOnScreen, false);
    // The compositor keeps a window above its parent: shown from the tray, with the
    // main window hidden, the modal window had none.
    native->setTransientParent(parent);
    if (modal->isMinimized())
        modal->setWindowState(modal->windowState() & ~Qt::WindowMinimized);
    NoShowEvent quiet;
    modal->installEventFilter(&quiet);
    native->setVisible(true);
    modal->removeEventFilter(&quiet);
}

// On Wayland the windows are mapped one after the other, each once the one before it
// is on the screen: the compositor stacks them in the order their first frames come,
// and the one to answer first must come last. A new request takes the place of one
// still under way.
class MapInOrder : public QObject {
public:
    explicit MapInOrder(QObject *parent) : QObject(parent)
    {
        // A compositor that never shows a window must not keep the others back.
        m_timeout.setSingleShot(true);
        m_timeout.setInterval(2000);
        connect(&m_timeout, &QTimer::timeout, this, [this] { proceed(); });
    }

    void start(std::vector<std::pair<QPointer<QWidget>, QPointer<QWindow>>> steps)
    {
        m_steps = std::move(steps);
        if (!m_waitingFor)
            next();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_waitingFor && event->type() == QEvent::Expose && m_waitingFor->isExposed())
            proceed();
        return false;
    }

private:
    void next()
    {
        while (!m_steps.empty()) {
            const auto [modal, below] = m_steps.front();
            m_steps.erase(m_steps.begin());
            QWindow *native = modal ? modal->windowHandle() : nullptr;
            if (!native || !modal->isVisible())
                continue;
            mapAgainOver(modal, below ? below.data() : native->transientParent());
            if (m_steps.empty() || native->isExposed())
                continue;
            m_waitingFor = native;
            native->installEventFilter(this);
            m_timeout.start();
            return;
        }
    }

    void proceed()
    {
        if (m_waitingFor)
            m_waitingFor->removeEventFilter(this);
        m_waitingFor = nullptr;
        m_timeout.stop();
        QMetaObject::invokeMethod(this, [this] { next(); }, Qt::QueuedConnection);
    }

    std::vector<std::pair<QPointer<QWidget>, QPointer<QWindow>>> m_steps;
    QPointer<QWindow> m_waitingFor;
    QTimer m_timeout;
};

MapInOrder *mapInOrder()
{
    static QPointer<MapInOrder> instance;
    if (!instance)
        instance = new MapInOrder(qApp);
    return instance;
}

// Every open modal window that the chain puts above `window` comes forward over the one
// below it, the first over `window` (without one: every open modal window, the first
// over the parent it has); the one to answer first ends on top with the focus.
void raiseModalsOver(QWidget *window)
{
    std::vector<QWidget *> chain = modalChain();
    const auto at = std::find(chain.begin(), chain.end(), window);
    if (at != chain.end())
        chain.erase(chain.begin(), at + 1);
    QWindow *below = window ? window->windowHandle() : nullptr;
    if (onWayland()) {
        std::vector<std::pair<QPointer<QWidget>, QPointer<QWindow>>> steps;
        for (QWidget *modal : chain) {
            steps.emplace_back(modal, below);
            below = modal->windowHandle();
        }
        mapInOrder()->start(std::move(steps));
        return;
    }
    for (QWidget *modal : chain)
        bringForward(modal);
}

// A window that a modal window blocks, activated by the compositor (a click on it on
// Wayland): the modal windows above it come back over it. X11 needs none of this: there Qt hands
// the focus of a blocked window to its modal window itself.
class BlockedActivation : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::WindowActivate || !watched->isWidgetType() || !onWayland())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        const std::vector<QWidget *> chain = modalChain();
        // A modal window below the one to answer first counts too: a click on the list
        // editor while its entry dialog is open.
        if (!window->isWindow() || chain.empty() || window == chain.back())
            return false;
        // After the platform's own handling of the activation, once.
        if (!m_pending.contains(window)) {
            m_pending.push_back(window);
            QMetaObject::invokeMethod(
                this,
                [this, window, guard = QPointer<QWidget>(window)] {
                    m_pending.removeAll(window);
                    if (guard && guard->isActiveWindow())
                        raiseModalsOver(guard);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QList<QWidget *> m_pending;
};

void followBlockedActivations()
{
    static bool installed = false;
    if (std::exchange(installed, true) || !qApp)
        return;
    qApp->installEventFilter(new BlockedActivation(qApp));
}
} // namespace

void bringForwardBelowModals(QWidget *window)
{
    bringForward(window);
    raiseModalsOver(window);
}

int openModal(QWidget *window)
{
    if (openModalWindow()) {
        raiseModalsOver(nullptr);
        return -1;
    }
    if (window->isVisible()) {
        bringForward(window);
        return -1;
    }
    return showModal(window);
}

void openModeless(QWidget *window)
{
    if (openModalWindow()) {
        raiseModalsOver(nullptr);
        return;
    }
    bringForward(window);
}
