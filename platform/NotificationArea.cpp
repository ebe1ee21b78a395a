#include "platform/NotificationArea.h"
#include "platform/SessionBus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <QAbstractNativeEventFilter>
#include <cstdlib>
#include <cstring>
#include "platform/Xcb.h"
#endif

namespace {
NotificationAreaProbe g_probe;
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kHostProperty = QStringLiteral("IsStatusNotifierHostRegistered");
// A watcher that has not answered by then is taken for one without a host: no icon is
// made until its host is announced.
constexpr int kHostQuestionMs = 5000;

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
} // namespace

#if QT_CONFIG(xcb)
// The XEmbed tray: the panel owns the selection _NET_SYSTEM_TRAY_S<screen> and announces
// a new owner with a MANAGER message to the root window; the owner's window is destroyed
// when the panel ends. Both arrive on Qt's own connection, so nothing wakes the program
// while neither happens.
struct NotificationArea::X11Tray : QAbstractNativeEventFilter {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_window_t owner = XCB_NONE;
    std::function<void()> changed;

    static xcb_atom_t atom(xcb_connection_t *c, const QByteArray &name)
    {
        xcb_intern_atom_reply_t *reply =
            Xcb::intern_atom_reply(c, Xcb::intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    // Adds StructureNotify to what this connection already selects on a window; false
    // when the window no longer exists.
    bool watchStructure(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t *attributes =
            Xcb::get_window_attributes_reply(connection, Xcb::get_window_attributes(connection, window), nullptr);
        if (!attributes)
            return false;
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        std::free(attributes);
        xcb_generic_error_t *error =
            Xcb::request_check(connection, Xcb::change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask));
        std::free(error);
        return error == nullptr;
    }

    bool start(xcb_connection_t *c)
    {
        connection = c;
        const int screen = Xcb::screenNumber();
        xcb_screen_iterator_t it = Xcb::setup_roots_iterator(Xcb::get_setup(c));
        for (int i = 0; i < screen && it.rem > 1; ++i)
            Xcb::screen_next(&it);
        if (!it.rem)
            return false;
        root = it.data->root;
        selection = atom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
        manager = atom(c, "MANAGER");
        if (selection == XCB_ATOM_NONE || manager == XCB_ATOM_NONE || !watchStructure(root))
            return false;
        findOwner();
        return true;
    }

    void findOwner()
    {
        // A panel that ends between the two requests leaves the selection to nobody or to
        // its successor: ask again until the owner's window can be watched.
        for (int attempt = 0; attempt < 5; ++attempt) {
            xcb_get_selection_owner_reply_t *reply =
                Xcb::get_selection_owner_reply(connection, Xcb::get_selection_owner(connection, selection), nullptr);
            owner = reply ? reply->owner : XCB_NONE;
            std::free(reply);
            if (owner == XCB_NONE || watchStructure(owner))
                return;
        }
        owner = XCB_NONE;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (client->type == manager && client->format == 32 && client->data.data32[1] == selection)
                refresh();
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
            if (owner != XCB_NONE && destroyed->window == owner)
                refresh();
            break;
        }
        default:
            break;
        }
        return false;
    }

    void refresh()
    {
        findOwner();
        if (changed)
            changed();
    }
};
#else
struct NotificationArea::X11Tray {
    unsigned owner = 0;
};
#endif

#if QT_CONFIG(xcb)
// Qt's XEmbed icon is a window of its own: a QWidget by this name, made anew whenever the
// panel changes. Qt drops the input of every window outside the chain of an open modal
// window, the icon's too (its window belongs to no dialog), so neither button would do
// anything while a dialog is open, though the icon's menu is the way back to that dialog.
// Qt offers no way to leave one window out of that, so the icon's button presses are
// taken here while a modal window is open, before Qt drops them, and do what Qt's own
// handler does. They come as XInput 2 events where the server has it (as Qt asks for
// them), else as core events.
class NotificationArea::TrayClicks : public QAbstractNativeEventFilter {
public:
    TrayClicks(xcb_connection_t *connection, QSystemTrayIcon *icon)
        : m_icon(icon), m_xinput(Xcb::xinputOpcode(connection))
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !m_icon || !QGuiApplication::modalWindow())
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        xcb_window_t window = XCB_NONE;
        uint32_t button = 0;
        uint32_t time = 0;
        if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
            const auto *press = reinterpret_cast<const xcb_button_press_event_t *>(event);
            window = press->event;
            button = press->detail;
            time = press->time;
        } else if ((event->response_type & 0x7f) == XCB_GE_GENERIC && m_xinput) {
            // An XInput 2 device event: the fields up to the event window lie in the first
            // 32 bytes, which XCB leaves as the server sent them.
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            if (generic->extension != m_xinput || generic->event_type != kXIButtonPress)
                return false;
            const auto *bytes = reinterpret_cast<const uint8_t *>(event);
            std::memcpy(&time, bytes + 12, sizeof time);
            std::memcpy(&button, bytes + 16, sizeof button);
            std::memcpy(&window, bytes + 24, sizeof window);
        } else {
            return false;
        }
        if (!isIconWindow(window))
            return false;
        // Qt asks for the presses of the pointer and of the device behind it: one press
        // comes twice, both with the same time.
        if (time == m_lastTime && button == m_lastButton)
            return true;
        m_lastTime = time;
        m_lastButton = button;
        switch (button) {
        case 1:
            emit m_icon->activated(QSystemTrayIcon::Trigger);
            break;
        case 2:
            emit m_icon->activated(QSystemTrayIcon::MiddleClick);
            break;
        case 3:
            if (QMenu *menu = m_icon->contextMenu())
                menu->popup(QCursor::pos());
            emit m_icon->activated(QSystemTrayIcon::Context);
            break;
        default: // the wheel
            break;
        }
        return true;
    }

private:
    static constexpr uint16_t kXIButtonPress = 4;

    static bool isIconWindow(xcb_window_t window)
    {
        const QWidget *widget = window != XCB_NONE ? QWidget::find(window) : nullptr;
        return widget && widget->objectName() == QLatin1String("QSystemTrayIconSys");
    }

    QPointer<QSystemTrayIcon> m_icon;
    uint8_t m_xinput = 0;
    uint32_t m_lastTime = 0;
    uint32_t m_lastButton = 0;
};
#else
class NotificationArea::TrayClicks {};
#endif

NotificationArea *NotificationArea::instance()
{
    static QPointer<NotificationArea> watcher;
    if (!watcher)
        watcher = new NotificationArea(QCoreApplication::instance());
    return watcher;
}

NotificationArea::NotificationArea(QObject *parent) : QObject(parent)
{
    if (onX11() || onWayland()) {
        // A StatusNotifierItem host: the watcher's name on the session bus and its word
        // that a host registered. The bus tells only about this one name and the
        // watcher's signals, never about others.
        QDBusConnection bus = sessionBus();
        if (bus.isConnected()) {
            auto *service = new QDBusServiceWatcher(kWatcherService, bus,
                                                    QDBusServiceWatcher::WatchForOwnerChange, this);
            connect(service, &QDBusServiceWatcher::serviceOwnerChanged, this,
                    [this](const QString &, const QString &, const QString &newOwner) {
                        ++m_watcherRun;
                        m_watcher = !newOwner.isEmpty();
                        m_host = false;
                        if (m_watcher)
                            watcherAppeared();
                        update();
                    });
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                        this, SLOT(hostRegistered()));
            bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                        QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(hostUnregistered()));
            bus.connect(kWatcherService, kWatcherPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                        SLOT(watcherPropertiesChanged(QString, QVariantMap, QStringList)));
            m_watcher = bus.interface() && bus.interface()->isServiceRegistered(kWatcherService).value();
            if (m_watcher)
                watcherAppeared();
        }
    }
#if QT_CONFIG(xcb)
    if (onX11()) {
        xcb_connection_t *connection = Xcb::connection();
        auto *tray = new X11Tray;
        if (connection && tray->start(connection)) {
            tray->changed = [this] { update(); };
            QCoreApplication::instance()->installNativeEventFilter(tray);
            m_x11 = tray;
        } else {
            delete tray;
        }
    }
#endif
    m_lastAvailable = available();
    m_lastOther = onlyOtherKind();
    m_lastRun = m_watcherRun;
}

NotificationArea::~NotificationArea()
{
#if QT_CONFIG(xcb)
    if (QCoreApplication::instance()) {
        if (m_x11)
            QCoreApplication::instance()->removeNativeEventFilter(m_x11);
        if (m_trayClicks)
            QCoreApplication::instance()->removeNativeEventFilter(m_trayClicks);
    }
#endif
    delete m_x11;
    delete m_trayClicks;
}

void NotificationArea::watcherAppeared()
{
    // A panel takes the watcher's name first and registers its host a moment later;
    // until it has, no icon could show.
    askHost();
}

namespace {
QDBusMessage hostQuestion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kPropertiesInterface,
                                                      QStringLiteral("Get"));
    get << kWatcherService << kHostProperty;
    return get;
}

// The one reading of the watcher's answer, for the question asked in passing and for the
// one asked right before the icon is made: only a reply that says true is a host. An
// error, a time-out or an answer of another type is none.
bool hostRegisteredIn(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}
} // namespace

void NotificationArea::askHost()
{
    auto *call = new QDBusPendingCallWatcher(sessionBus().asyncCall(hostQuestion(), kHostQuestionMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, run = m_watcherRun] {
        call->deleteLater();
        if (run == m_watcherRun && m_watcher)
            setHost(hostRegisteredIn(call->reply()));
    });
}

void NotificationArea::setHost(bool registered)
{
    m_host = m_watcher && registered;
    update();
}

void NotificationArea::hostRegistered() { setHost(true); }

// Other hosts may still be registered: the watcher knows.
void NotificationArea::hostUnregistered() { askHost(); }

void NotificationArea::watcherPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                const QStringList &invalidated)
{
    if (interface != kWatcherService)
        return;
    if (changed.contains(kHostProperty))
        setHost(changed.value(kHostProperty).toBool());
    else if (invalidated.contains(kHostProperty))
        askHost();
}

bool NotificationArea::hostRegisteredNow()
{
    if (!m_watcher)
        return false;
    m_host = hostRegisteredIn(sessionBus().call(hostQuestion(), QDBus::Block, kHostQuestionMs));
    return m_host;
}

bool NotificationArea::xembedThere() const { return m_x11 && m_x11->owner != 0; }

bool NotificationArea::available() const
{
    if (g_probe)
        return g_probe();
    switch (m_kind) {
    case Kind::StatusNotifier:
        return m_host;
    case Kind::XEmbed:
        return xembedThere();
    case Kind::None:
        break;
    }
    // The XEmbed area is watched only on X11: Qt's XEmbed icon cannot show elsewhere.
    return m_host || xembedThere();
}

bool NotificationArea::onlyOtherKind() const
{
    if (g_probe)
        return false;
    switch (m_kind) {
    case Kind::StatusNotifier:
        return !m_host && xembedThere();
    case Kind::XEmbed:
        return !xembedThere() && m_host;
    case Kind::None:
        break;
    }
    return false;
}

NotificationArea::Kind NotificationArea::prepareIcon()
{
    if (g_probe)
        return g_probe() ? Kind::StatusNotifier : Kind::None;
    if (m_kind != Kind::None)
        return available() ? m_kind : Kind::None;
    // Qt asks this very question when the icon is made, and keeps its answer.
    if (hostRegisteredNow())
        m_kind = Kind::StatusNotifier;
    else if (xembedThere())
        m_kind = Kind::XEmbed;
    update();
    return m_kind;
}

void NotificationArea::keepIconAnsweringWhileModal(QSystemTrayIcon *icon)
{
#if QT_CONFIG(xcb)
    if (m_kind != Kind::XEmbed || m_trayClicks || !m_x11)
        return;
    m_trayClicks = new TrayClicks(m_x11->connection, icon);
    QCoreApplication::instance()->installNativeEventFilter(m_trayClicks);
#else
    Q_UNUSED(icon);
#endif
}

void NotificationArea::update()
{
    // Once, after the events that have come meanwhile: a panel's restart brings the name
    // lost, the name taken and the host's word in a burst, and whoever acts on changed()
    // may call back here (prepareIcon) without being called again from inside.
    if (m_settlePending)
        return;
    m_settlePending = true;
    QMetaObject::invokeMethod(this, &NotificationArea::settle, Qt::QueuedConnection);
}

void NotificationArea::settle()
{
    m_settlePending = false;
    const bool now = available();
    const bool other = onlyOtherKind();
    if (now == m_lastAvailable && other == m_lastOther && m_watcherRun == m_lastRun)
        return;
    m_lastAvailable = now;
    m_lastOther = other;
    m_lastRun = m_watcherRun;
    emit changed();
}

bool notificationAreaAvailable() { return NotificationArea::instance()->available(); }

void setNotificationAreaProbe(NotificationAreaProbe probe) { g_probe = std::move(probe); }

void notificationAreaProbeChanged()
{
    NotificationArea *watcher = NotificationArea::instance();
    watcher->m_lastAvailable = watcher->available();
    watcher->m_lastOther = watcher->onlyOtherKind();
    emit watcher->changed();
}
