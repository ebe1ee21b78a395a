#pragma once
// The words of an update as a whole, for both sources and both kinds of run; the
// words of each source's failures are in the other *Messages units.
#include <QString>

// A server update that set the clock: the server as the entry was written, and the
// local date and time read after setting it, as text.
QString updatedMessage(const QString &server, const QString &nowText);

// The update asked for with the selected source's field empty.
QString noServerEntered();
QString noComputerEntered();

// Neither source is selected (only a hand-edited settings file can do that).
QString noSourceSelected();

// An unattended start whose stored address for the source is empty.
QString noStoredServer();
QString noStoredComputer();

// Added to the reason of an unattended run that waited for the network in vain.
QString networkWaited(int seconds);

// A message as one line (for standard error and notifications): "\r" and line ends become blanks.
QString oneLine(QString text);
