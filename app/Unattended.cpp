#include "app/Unattended.h"

#include "platform/Errors.h"
#include "platform/Message.h"
#include "settings/IniFile.h"
#include "settings/Lists.h"

bool runUnattended(const IniData &ini, const UnattendedUpdate &update)
{
    const UnattendedRequest request = unattendedRequest(ini);
    const QString error = storedAddressError(request.source, request.address);
    if (!error.isEmpty()) {
        showMessage(MsgKind::Error, error);
        return false;
    }
    const UpdateResult result = update(request.source, request.address);
    if (!result.clockSet)
        reportUnattendedFailure(result.reason);
    return result.clockSet;
}

int runUnattendedHeadless()
{
    setMessagesToStderr(true);
    const IniData ini = SettingsFile().snapshot();
    // At log-on (or boot) the network may still be coming up.
    const bool done = runUnattended(ini, [](TimeSource source, const QString &address) {
        return updateClockOnceNetworkIsUp(source, address, false);
    });
    // As the main window's close does: the source choice is written back.
    guarded([&] {
        SettingsFile settings;
        writeSourceChoice(settings, readSourceChoice(ini));
    });
    return done ? 0 : 1;
}
