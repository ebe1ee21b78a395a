#include "settings/Lists.h"
#include "settings/Keys.h"

#include <algorithm>

namespace {

const QString &kServers = iniKeys::kServerList;
const QString &kComputers = iniKeys::kComputerList;
const QString &kCount = iniKeys::kCount;

QString entryKey(int k) { return kCount + QString::number(k); }

int storedCount(const IniData &ini, const QString &section)
{
    return std::clamp(ini.ReadInteger(section, kCount, 0), 0, kMaxListEntries);
}

QStringList readEntries(const IniData &ini, const QString &section, int count)
{
    QStringList list;
    list.reserve(count);
    // A hand edit can store what the entry dialogs never let through: an escape sequence
    // would reach a terminal through standard error, a tab or a lone CR the windows.
    for (int k = 1; k <= count; ++k)
        list.append(cleanEntry(ini.ReadString(section, entryKey(k), QString())));
    return list;
}

} // namespace

QString cleanEntry(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            continue;
        kept.append(c);
    }
    return kept.trimmed();
}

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
    SourceChoice choice;
    choice.ln = ini.ReadBool(iniKeys::kSettings, iniKeys::kComputerSource, false);
    choice.sn = ini.ReadBool(iniKeys::kSettings, iniKeys::kServerSource, true) && !choice.ln;
    return choice;
}

void writeSourceChoice(TIniFile &ini, const SourceChoice &choice)
{
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    ini.WriteStrings({{iniKeys::kSettings, iniKeys::kServerSource, flag(choice.sn)},
                      {iniKeys::kSettings, iniKeys::kComputerSource, flag(choice.ln)}});
}
