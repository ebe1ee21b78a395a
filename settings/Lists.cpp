#include "settings/Lists.h"

#include <algorithm>

namespace {

const QString kServers = QStringLiteral("snlist");
const QString kComputers = QStringLiteral("lnlist");
const QString kCount = QStringLiteral("nr");

QString entryKey(int k) { return kCount + QString::number(k); }

int storedCount(const IniData &ini, const QString &section)
{
    return std::clamp(ini.ReadInteger(section, kCount, 0), 0, kMaxListEntries);
}

QStringList readEntries(const IniData &ini, const QString &section, int count)
{
    QStringList list;
    list.reserve(count);
    for (int k = 1; k <= count; ++k)
        list.append(ini.ReadString(section, entryKey(k), QString()));
    return list;
}

} // namespace

StoredLists readLists(const IniData &ini)
{
    StoredLists lists;
    lists.serverCount = storedCount(ini, kServers);
    lists.computerCount = storedCount(ini, kComputers);
    lists.servers = readEntries(ini, kServers, lists.serverCount);
    lists.computers = readEntries(ini, kComputers, lists.computerCount);
    return lists;
}

StoredLists readLists(const TIniFile &ini)
{
    return readLists(ini.snapshot());
}

void writeLists(TIniFile &ini, const QStringList &servers, const QStringList &computers)
{
    // One replacement of the file: an interrupted or refused write leaves the old
    // lists whole instead of new counts over old entries.
    std::vector<TIniFile::Entry> entries;
    entries.reserve(size_t(servers.size() + computers.size() + 2));
    entries.push_back({kServers, kCount, QString::number(servers.size())});
    entries.push_back({kComputers, kCount, QString::number(computers.size())});
    for (qsizetype k = 0; k < servers.size(); ++k)
        entries.push_back({kServers, entryKey(int(k + 1)), servers[k]});
    for (qsizetype k = 0; k < computers.size(); ++k)
        entries.push_back({kComputers, entryKey(int(k + 1)), computers[k]});
    ini.WriteStrings(entries);
}

SourceChoice readSourceChoice(const IniData &ini)
{
    const QString section = QStringLiteral("Einstellungen");
    SourceChoice choice;
    choice.ln = ini.ReadBool(section, QStringLiteral("ln"), false);
    choice.sn = ini.ReadBool(section, QStringLiteral("sn"), true) && !choice.ln;
    return choice;
}

void writeSourceChoice(TIniFile &ini, const SourceChoice &choice)
{
    const QString section = QStringLiteral("Einstellungen");
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    ini.WriteStrings({{section, QStringLiteral("sn"), flag(choice.sn)}, {section, QStringLiteral("ln"), flag(choice.ln)}});
}
