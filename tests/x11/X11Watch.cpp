/*
 * Records when top-level windows of an X display are mapped and unmapped, over its own xcb
 * connection. A successful connect comes first: it selects the root window's structure events,
 * which then queue up until events() drains them into m_events. Waiting and searching go through
 * events(), so nothing is noticed between calls. Titles, geometry and properties are asked of the
 * server while a map event is handled, so they can come back empty for a window already gone.
 */
#include "X11Watch.h"

#include "support/WaitUntil.h"

#include <QByteArray>
#include <QHash>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {
// Owns one xcb reply, which xcb allocates with malloc and the caller must free. A failed request
// gives a null reply, so test it before using the arrow or p.
template <class T> struct Reply {
    T *p;
    explicit Reply(T *reply) : p(reply) {}
    ~Reply() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
} // namespace

X11Watch::~X11Watch()
{
    // A failed xcb_connect also leaves an object here that has to be released with xcb_disconnect.
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Watch::connect(const QString &display, QString *why)
{
    int screenNumber = 0;
    m_connection = xcb_connect(display.toLatin1().constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        *why = QStringLiteral("cannot open X display ") + display;
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The number comes from the display name: ":5.1" gives 1, so one step from the first screen.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    m_root = it.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // Requests are buffered; unflushed, the selection could reach the server too late for the
    // first windows.
    xcb_flush(m_connection);
    return true;
}

unsigned X11Watch::atom(const char *name)
{
    const QByteArray key(name);
    if (const auto it = m_atoms.constFind(key); it != m_atoms.cend())
        return *it;
    // The 0 has the server create a missing atom rather than answer none. A new name costs a round
    // trip, hence the cache.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(key.size()), name), nullptr));
    const unsigned value = reply ? reply->atom : unsigned(XCB_ATOM_NONE);
    m_atoms.insert(key, value);
    return value;
}

QString X11Watch::titleOf(unsigned window)
{
    for (const auto &[name, type] : {std::pair{"_NET_WM_NAME", "UTF8_STRING"}, std::pair{"WM_NAME", "STRING"}}) {
        // The length counts 32-bit units, so at most 4096 bytes of a title are read.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (reply && xcb_get_property_value_length(reply.p) > 0)
            return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.p)),
                                     xcb_get_property_value_length(reply.p));
    }
    return QString();
}

const std::vector<WindowEvent> &X11Watch::events()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit only marks events sent by another client; with it masked off, they are
        // handled like the server's own.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *create = reinterpret_cast<xcb_create_notify_event_t *>(event);
            m_createdSize.insert(create->window, QSize(create->width, create->height));
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            WindowEvent seen{WindowEvent::Mapped, map->window, titleOf(map->window), {}, false, {}, {}};
            seen.createdSize = m_createdSize.value(map->window);
            Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, map->window), nullptr));
            if (geometry)
                seen.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            seen.hasOpacity = hasOpacity(map->window);
            Reply<xcb_get_property_reply_t> transient(xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, map->window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            // Four bytes are one window id; without the property the length is 0 and transientFor
            // stays empty.
            if (transient && xcb_get_property_value_length(transient.p) == 4)
                seen.transientFor = titleOf(*static_cast<const uint32_t *>(xcb_get_property_value(transient.p)));
            m_events.push_back(seen);
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (property->window == m_root)
                ++m_rootPropertyChanges[property->atom];
        } else if (type == XCB_UNMAP_NOTIFY) {
            const auto *unmap = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
            QString title;
            // No break: a window mapped several times gets the title of its latest mapping.
            for (const WindowEvent &e : m_events) {
                if (e.window == unmap->window && e.kind == WindowEvent::Mapped)
                    title = e.title;
            }
            m_events.push_back({WindowEvent::Unmapped, unmap->window, title, {}, false, {}, m_createdSize.value(unmap->window)});
        }
        std::free(event);
    }
    // Qt may name a window just after mapping it: ask again while it exists.
    for (WindowEvent &e : m_events) {
        if (e.title.isEmpty())
            e.title = titleOf(e.window);
    }
    return m_events;
}

bool X11Watch::hasOpacity(unsigned window)
{
    Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    return opacity && xcb_get_property_value_length(opacity.p) > 0;
}

bool X11Watch::waitFor(const std::function<bool(const std::vector<WindowEvent> &)> &done, int timeoutMs)
{
    return waitUntil([&] { return done(events()); }, timeoutMs);
}

std::optional<WindowEvent> X11Watch::find(WindowEvent::Kind kind, const QString &title)
{
    for (const WindowEvent &e : events()) {
        if (e.kind == kind && e.title == title)
            return e;
    }
    return std::nullopt;
}

void X11Watch::watchRootProperties()
{
    // A new mask replaces this client's old one, so leaving out the substructure bit would end the
    // map and unmap events.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Checked: once the server answers, every later change is reported.
    std::free(xcb_request_check(m_connection,
                                xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask)));
}

int X11Watch::rootPropertyChanges(const char *name)
{
    events();
    return m_rootPropertyChanges.value(atom(name));
}

bool X11Watch::actAsCompositor()
{
    // A selection needs a window as its owner. This one is never mapped, so it adds no entry to
    // m_events, and it lasts as long as the connection.
    const xcb_window_t owner = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, owner, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(m_connection, owner, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    // Setting the owner has no reply, so ask who holds the selection to learn whether it worked.
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom("_NET_WM_CM_S0")), nullptr));
    return reply && reply->owner == owner;
}
