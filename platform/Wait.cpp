#include "platform/Wait.h"

#include <QApplication>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <QAbstractNativeEventFilter>
#include <cstdlib>
#include <cstring>
#include "platform/Xcb.h"
#endif

namespace waitdetail {

#if QT_CONFIG(xcb)
// Sees the X server's events before Qt does: the input to any window but the tray icon's,
// while no popup menu is open, goes no further. Pointer moves, crossings and the window
// manager's close pass as before.
class InputGate::Filter : public QAbstractNativeEventFilter {
public:
    explicit Filter(xcb_connection_t *connection) : m_xinput(Xcb::xinputOpcode(connection)) {}

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        xcb_window_t window = XCB_NONE;
        switch (event->response_type & 0x7f) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
            // The four share their layout up to the event window.
            window = reinterpret_cast<const xcb_button_press_event_t *>(event)->event;
            break;
        case XCB_GE_GENERIC: {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            if (!m_xinput || generic->extension != m_xinput || !isInput(generic->event_type))
                return false;
            // An XInput 2 device event: its event window lies in the first 32 bytes, which
            // XCB leaves as the server sent them.
            std::memcpy(&window, reinterpret_cast<const uint8_t *>(event) + 24, sizeof window);
            break;
        }
        default:
            return false;
        }
        if (QApplication::activePopupWidget())
            return false;
        const QWidget *widget = window != XCB_NONE ? QWidget::find(window) : nullptr;
        return !(widget && widget->objectName() == QLatin1String("QSystemTrayIconSys"));
    }

private:
    // XInput 2: key and button presses and releases, touches.
    static bool isInput(uint16_t type) { return (type >= 2 && type <= 5) || (type >= 18 && type <= 20); }

    uint8_t m_xinput = 0;
};
#else
class InputGate::Filter {};
#endif

InputGate::InputGate()
{
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !qobject_cast<QApplication *>(qApp))
        return;
    xcb_connection_t *connection = Xcb::connection();
    if (!connection)
        return;
    m_filter = new Filter(connection);
    QCoreApplication::instance()->installNativeEventFilter(m_filter);
    m_flags = QEventLoop::AllEvents;
#endif
}

InputGate::~InputGate()
{
#if QT_CONFIG(xcb)
    if (m_filter)
        QCoreApplication::instance()->removeNativeEventFilter(m_filter);
#endif
    delete m_filter;
}

} // namespace waitdetail
