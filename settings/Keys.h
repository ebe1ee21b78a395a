#pragma once
// The names of the settings file's sections and keys, in one place.
#include <QString>

namespace iniKeys {
inline const QString kSettings = QStringLiteral("Einstellungen"); // section of the options
inline const QString kServerSource = QStringLiteral("sn");        // the server is the source
inline const QString kComputerSource = QStringLiteral("ln");      // the network PC is the source
inline const QString kTray = QStringLiteral("tray");              // close to the notification area
inline const QString kServerList = QStringLiteral("snlist");      // section of the server list
inline const QString kComputerList = QStringLiteral("lnlist");    // section of the network-PC list
inline const QString kCount = QStringLiteral("nr");               // a list's count; its entries are nr1..nrN
} // namespace iniKeys
