#include "FuzzChecks.h"

#include "settings/Lists.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// An entry as the settings file gives it back after it was written as it is.
QString readBack(const QString &entry)
{
    return IniData("[s]\nk=" + entry.toUtf8() + "\n").ReadString(QStringLiteral("s"), QStringLiteral("k"), QString());
}

void checkList(const IniData &ini, const QString &section, int count, const QStringList &list)
{
    FUZZ_CHECK(count >= 0 && count <= kMaxListEntries);
    FUZZ_CHECK(list.size() == count);
    // Spot checks at both ends: each entry is the key of its place, cleaned as one typed in.
    for (int k = 1; k <= count; k = (k >= 4 && k < count - 4) ? count - 4 : k + 1)
        FUZZ_CHECK(list[k - 1] == cleanEntry(ini.ReadString(section, QStringLiteral("nr%1").arg(k), QString())));
}

} // namespace

void checkLists(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const IniData ini(text);
    const StoredLists lists = readLists(ini);
    checkList(ini, QStringLiteral("snlist"), lists.serverCount, lists.servers);
    checkList(ini, QStringLiteral("lnlist"), lists.computerCount, lists.computers);

    // Closing the list editor writes the lists it read into the file they came from.
    // In memory where there is such a folder: each save syncs the file to its disk.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/quorvel-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("quorvel.ini"));
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(text) == text.size());
    }
    TIniFile file(path);
    writeLists(file, lists.servers, lists.computers);
    const IniData written = file.snapshot();
    const StoredLists again = readLists(written);
    FUZZ_CHECK(again.servers.size() == lists.servers.size());
    FUZZ_CHECK(again.computers.size() == lists.computers.size());
    for (qsizetype i = 0; i < lists.servers.size(); ++i)
        FUZZ_CHECK(again.servers[i] == cleanEntry(readBack(lists.servers[i])));
    for (qsizetype i = 0; i < lists.computers.size(); ++i)
        FUZZ_CHECK(again.computers[i] == cleanEntry(readBack(lists.computers[i])));

    // The other settings and the keys beyond the counts stay as they were.
    const QString missing = QStringLiteral("\x01");
    for (const char *key : {"sn", "ln", "tray"})
        FUZZ_CHECK(written.ReadString(QStringLiteral("Einstellungen"), QLatin1String(key), missing)
                   == ini.ReadString(QStringLiteral("Einstellungen"), QLatin1String(key), missing));
    const QString beyondServers = QStringLiteral("nr%1").arg(lists.serverCount + 1);
    const QString beyondComputers = QStringLiteral("nr%1").arg(lists.computerCount + 1);
    FUZZ_CHECK(written.ReadString(QStringLiteral("snlist"), beyondServers, missing)
               == ini.ReadString(QStringLiteral("snlist"), beyondServers, missing));
    FUZZ_CHECK(written.ReadString(QStringLiteral("lnlist"), beyondComputers, missing)
               == ini.ReadString(QStringLiteral("lnlist"), beyondComputers, missing));
}
