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
    const StoredLists lists = readLists(ini);
    const TimeSource source = selectedSource(choice.sn, choice.ln);
    QString address;
    if (source == TimeSource::Server)
        address = lists.servers.isEmpty() ? QString::fromLatin1(kDefaultServer) : lists.servers.first();
    else if (source == TimeSource::Computer)
        address = lists.computers.value(0);

    bool done = false;
    const QString error = storedAddressError(source, address);
    if (!error.isEmpty()) {
        showMessage(MsgKind::Error, error);
    } else {
        const UpdateResult result = updateClock(source, address, false);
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
