#include "platform/NotificationArea.h"
#include "platform/SessionBus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPointer>

#if QT_CONFIG(xcb)
#include <QAbstractNativeEventFilter>
#include <cstdlib>
#include "platform/Xcb.h"
#endif

namespace {
NotificationAreaProbe g_probe;
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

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
        // A StatusNotifierItem host: its watcher's name on the session bus. The bus tells
        // only about this one name, never about others.
        QDBusConnection bus = sessionBus();
        if (bus.isConnected()) {
            auto *service = new QDBusServiceWatcher(kWatcherService, bus,
                                                    QDBusServiceWatcher::WatchForRegistration
                                                        | QDBusServiceWatcher::WatchForUnregistration,
                                                    this);
            connect(service, &QDBusServiceWatcher::serviceRegistered, this, [this] {
                m_dbusHost = true;
                update();
            });
            connect(service, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
                m_dbusHost = false;
                update();
            });
            m_dbusHost = bus.interface() && bus.interface()->isServiceRegistered(kWatcherService).value();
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
    m_last = available();
}

NotificationArea::~NotificationArea()
{
#if QT_CONFIG(xcb)
    if (m_x11 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_x11);
#endif
    delete m_x11;
}

bool NotificationArea::available() const
{
    if (g_probe)
        return g_probe();
    return m_dbusHost || (m_x11 && m_x11->owner != 0);
}

void NotificationArea::update()
{
    const bool now = available();
    if (now == m_last)
        return;
    m_last = now;
    emit availabilityChanged(now);
}

bool notificationAreaAvailable() { return NotificationArea::instance()->available(); }

void setNotificationAreaProbe(NotificationAreaProbe probe) { g_probe = std::move(probe); }

void notificationAreaProbeChanged()
{
    NotificationArea *watcher = NotificationArea::instance();
    watcher->m_last = watcher->available();
    emit watcher->availabilityChanged(watcher->m_last);
}
