#pragma once
// One Quorvel per desktop session, so that two list editors never overwrite each
// other's lists: the first normal start owns a name on the session bus; a second
// start asks it to show its main window and ends.
#include <QObject>

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.quorvel.Quorvel")
public:
    // Claims the name, or hands over to the Quorvel that owns it: true then, and this
    // start should end. Without a session bus every start runs on its own.
    bool handOver();

public slots:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void Activate();

signals:
    void activationRequested();
};
