#include "platform/TrayIcon.h"
#include "platform/NotificationArea.h"

#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(const QIcon &picture, const QString &toolTip, QMenu *menu, QObject *parent)
    : QObject(parent), m_picture(picture), m_toolTip(toolTip), m_menu(menu)
{
    connect(NotificationArea::instance(), &NotificationArea::changed, this, &TrayIcon::follow);
}

TrayIcon::~TrayIcon() { delete m_icon; }

void TrayIcon::setWanted(bool wanted)
{
    m_wanted = wanted;
    follow();
}

void TrayIcon::follow()
{
    if (m_following) {
        m_again = true;
        return;
    }
    m_following = true;
    do {
        m_again = false;
        step();
    } while (m_again);
    m_following = false;
    if (m_shown != m_reported) {
        m_reported = m_shown;
        emit shownChanged(m_shown);
    }
}

void TrayIcon::step()
{
    NotificationArea *area = NotificationArea::instance();
    // Qt picks the kind of notification area when the icon is made, for the whole run:
    // only once an area exists that the icon can show in.
    if (m_wanted && !m_icon && area->prepareIcon() != NotificationArea::Kind::None) {
        m_icon = new QSystemTrayIcon(m_picture);
        m_icon->setToolTip(m_toolTip);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { emit activated(reason); });
        area->keepIconAnsweringWhileModal(m_icon);
    }
    const bool show = m_wanted && m_icon && area->available();
    // Hidden, the D-Bus item leaves the bus with its connection; shown, it registers from a
    // new one. A watcher that took the name after the item was shown has not got it.
    const bool stale = area->iconKind() == NotificationArea::Kind::StatusNotifier
                       && m_shownToWatcher != area->watcherRun();
    if (m_icon && m_icon->isVisible() && (!show || stale))
        m_icon->hide();
    if (show && !m_icon->isVisible()) {
        m_icon->show();
        m_shownToWatcher = area->watcherRun();
    }
    m_shown = show;
}
