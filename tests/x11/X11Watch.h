#pragma once
// Watches an X display for top-level windows being mapped and unmapped, with what
// they carry at that moment. Without a window manager every top-level window is a
// child of the root window, so the root's structure events show each one.
#include <QByteArray>
#include <QHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

struct xcb_connection_t;

struct WindowEvent {
    enum Kind { Mapped, Unmapped } kind;
    unsigned window = 0;
    QString title;
    QRect geometry;          // when mapped
    bool hasOpacity = false; // _NET_WM_WINDOW_OPACITY set when mapped
    QString transientFor;    // title of the WM_TRANSIENT_FOR window when mapped
    // Known even when the window is gone before it could be asked anything else (Qt
    // destroys a closed window's native window).
    QSize createdSize;
};

class X11Watch {
public:
    X11Watch() = default;
    ~X11Watch();
    X11Watch(const X11Watch &) = delete;
    X11Watch &operator=(const X11Watch &) = delete;

    bool connect(const QString &display, QString *why);
    // The events so far, after reading what has arrived.
    const std::vector<WindowEvent> &events();
    bool waitFor(const std::function<bool(const std::vector<WindowEvent> &)> &done, int timeoutMs);
    // The first event of that kind for a window with that title.
    std::optional<WindowEvent> find(WindowEvent::Kind kind, const QString &title);
    // Whether the window has _NET_WM_WINDOW_OPACITY now.
    bool hasOpacity(unsigned window);
    // Plays a compositing manager: owns the selection _NET_WM_CM_S0 from now on.
    bool actAsCompositor();
    // Counts the changes of the root window's properties from now on: a window manager
    // sets _NET_CLIENT_LIST_STACKING whenever it restacks, _NET_ACTIVE_WINDOW whenever
    // it gives the focus.
    void watchRootProperties();
    int rootPropertyChanges(const char *name);

private:
    QString titleOf(unsigned window);
    unsigned atom(const char *name);

    xcb_connection_t *m_connection = nullptr;
    unsigned m_root = 0;
    std::vector<WindowEvent> m_events;
    QHash<QByteArray, unsigned> m_atoms;
    QHash<unsigned, QSize> m_createdSize;
    QHash<unsigned, int> m_rootPropertyChanges;
};
