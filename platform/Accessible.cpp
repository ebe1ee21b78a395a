#include "platform/Accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QWindow>

namespace {
class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(QLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &key);
    }
};

class NamedComboAccessible : public QAccessibleWidget {
public:
    explicit NamedComboAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<const QComboBox *>(widget())->currentText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == showMenuAction())
            static_cast<QComboBox *>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt keeps one interface per widget, made at the first question (its own factories come
// before any installed later): ours takes the place of Qt's. The cache deletes it with the widget.
void replaceInterface(QWidget *widget, QAccessibleInterface *ours)
{
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(widget)));
    QAccessible::registerAccessibleInterface(ours);
}

// A menu's entry. Qt's own gives its shortcut in Qt's portable words ("Ctrl+L"), which
// the screen reader then says while the menu shows "Strg+L"; this one gives the words
// the menu shows. Everything else as Qt's: the entry's name without its mnemonic mark,
// its place, its state, the press and its submenu.
class MenuEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MenuEntryAccessible(QWidget *owner, QAction *action) : m_owner(owner), m_action(action) {}

    bool isValid() const override { return m_owner && m_action; }
    QObject *object() const override { return m_action; }
    QWindow *window() const override { return m_owner ? m_owner->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_owner); }
    int childCount() const override { return m_action->menu() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && m_action->menu() ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && m_action->menu() && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *submenu = child(0);
        return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
    }
    QAccessible::Role role() const override
    {
        return m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QRect rect() const override
    {
        if (auto *bar = qobject_cast<QMenuBar *>(m_owner.data()))
            return bar->actionGeometry(m_action).translated(bar->mapToGlobal(QPoint(0, 0)));
        if (auto *menu = qobject_cast<QMenu *>(m_owner.data()))
            return menu->actionGeometry(m_action).translated(menu->mapToGlobal(QPoint(0, 0)));
        return {};
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !m_owner->isVisible() || !m_action->isVisible();
        if (auto *bar = qobject_cast<QMenuBar *>(m_owner.data()))
            s.focused = bar->activeAction() == m_action;
        else if (auto *menu = qobject_cast<QMenu *>(m_owner.data()))
            s.focused = menu->activeAction() == m_action;
        s.hotTracked = m_owner->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, m_owner);
        s.disabled = m_action->isSeparator() || !m_action->isEnabled();
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return withoutMnemonicMark(m_action->text());
        if (t == QAccessible::Accelerator) {
            const QKeySequence key =
                m_action->shortcut().isEmpty() ? QKeySequence::mnemonic(m_action->text()) : m_action->shortcut();
            return key.toString(QKeySequence::NativeText);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (m_action->isSeparator())
            return {};
        return {m_action->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &name) override
    {
        if (!m_action->isEnabled())
            return;
        if (name == pressAction()) {
            m_action->trigger();
        } else if (name == showMenuAction() && m_action->menu()) {
            if (m_action->menu()->isVisible())
                m_action->menu()->hide();
            else if (auto *bar = qobject_cast<QMenuBar *>(m_owner.data()))
                bar->setActiveAction(m_action);
            else if (auto *menu = qobject_cast<QMenu *>(m_owner.data()))
                menu->setActiveAction(m_action);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // "&Listen bearbeiten" reads "Listen bearbeiten"; "&&" stands for one "&".
    static QString withoutMnemonicMark(const QString &text)
    {
        QString plain;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
                ++i;
            plain += text.at(i);
        }
        return plain;
    }

    QPointer<QWidget> m_owner;
    QPointer<QAction> m_action;
};

// The program itself: Qt's own lists every window it ever made, also those never shown
// (the start window that holds the tray icon) or hidden again. A screen reader lists
// them among the program's windows: only the shown ones belong there.
class ShownWindowsApplication : public QAccessibleApplication {
public:
    int childCount() const override { return int(shownWindows().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QObjectList windows = shownWindows();
        return index >= 0 && index < windows.size() ? QAccessible::queryAccessibleInterface(windows.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(shownWindows().indexOf(child->object())) : -1;
    }

private:
    static QObjectList shownWindows()
    {
        QObjectList windows;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() == Qt::Popup || window->type() == Qt::Desktop)
                continue;
            if (QAccessibleInterface *root = window->accessibleRoot(); root && root->object())
                windows << root->object();
        }
        return windows;
    }
};

// The widget that shows the entry: the menu or menu bar that holds it.
QWidget *menuOf(QAction *action)
{
    for (QObject *holder : action->associatedObjects()) {
        if (qobject_cast<QMenu *>(holder) || qobject_cast<QMenuBar *>(holder)) {
            auto *widget = static_cast<QWidget *>(holder);
            if (widget->actions().contains(action))
                return widget;
        }
    }
    return nullptr;
}

QAccessibleInterface *screenReaderFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QAction")) {
        auto *action = static_cast<QAction *>(object);
        if (QWidget *menu = menuOf(action))
            return new MenuEntryAccessible(menu, action);
    } else if (className == QLatin1String("QApplication") && object == qApp) {
        return new ShownWindowsApplication;
    }
    return nullptr;
}

// Before anything asks Qt for an interface: Qt keeps the first one it made.
void installScreenReaderFactory() { QAccessible::installFactory(screenReaderFactory); }
Q_COREAPP_STARTUP_FUNCTION(installScreenReaderFactory)
} // namespace

void readAsLink(QLabel *label) { replaceInterface(label, new LinkAccessible(label)); }

void readByName(QComboBox *box) { replaceInterface(box, new NamedComboAccessible(box)); }
