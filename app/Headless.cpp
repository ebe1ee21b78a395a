#include "app/Headless.h"

#include "app/TimeUpdate.h"
#include "platform/Errors.h"
#include "platform/Message.h"
#include "settings/IniFile.h"
#include "settings/Lists.h"

int runUnattendedHeadless()
{
    setMessagesToStderr(true);
    // What the windows would show: the stored choice and the first entry of its list.
    const IniData ini = SettingsFile().snapshot();
    const SourceChoice choice = readSourceChoice(ini);
    const UnattendedRequest request = unattendedRequest(ini);

    bool done = false;
    const QString error = storedAddressError(request.source, request.address);
    if (!error.isEmpty()) {
        showMessage(MsgKind::Error, error);
    } else {
        // At log-on (or boot) the network may still be coming up.
        const UpdateResult result = updateClockOnceNetworkIsUp(request.source, request.address, false);
        done = result.clockSet;
        if (!done)
            reportUnattendedFailure(result.reason);
    }
    // As the main window's close does: the source choice is written back.
    guarded([&] {
        SettingsFile settings;
        writeSourceChoice(settings, choice);
    });
    return done ? 0 : 1;
}
