#include "platform/OpenUrl.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
AddressOpener g_opener;
}

void setAddressOpener(AddressOpener opener) { g_opener = std::move(opener); }

void openAddress(const QString &address)
{
    if (g_opener) {
        g_opener(address);
        return;
    }
    QDesktopServices::openUrl(QUrl(address));
}
