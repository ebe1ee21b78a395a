#pragma once
#include <QString>
#include <functional>

// Hands an address (web page, mailto:) to the desktop's default handler.
// The outcome is not looked at.
void openAddress(const QString &address);

using AddressOpener = std::function<void(const QString &address)>;
void setAddressOpener(AddressOpener opener);
