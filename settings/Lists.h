#pragma once
#include "settings/IniFile.h"
#include <QStringList>

// No real list comes near this many entries; a larger stored count (a hand edit,
// a damaged file) is read as this many, so start-up neither hangs nor runs out of memory.
inline constexpr int kMaxListEntries = 10000;

// An entry as typed, pasted or read from the file, made fit for one line of the settings
// file, a window and a terminal: control characters (C0, DEL, C1) and the Unicode line
// and paragraph separators removed, then blanks at both ends trimmed. Empty when nothing
// usable is left.
QString cleanEntry(const QString &text);

struct StoredLists {
    int serverCount = 0;   // count as read (after the limit), 0 when not positive
    int computerCount = 0;
    QStringList servers;   // section snlist
    QStringList computers; // section lnlist
};

// The list-reading procedure: both counts first, then the entries nr1..nrN, each
// cleaned as an entry typed in (cleanEntry); missing entries read as empty strings, and
// an entry with nothing usable left stays in its place, empty; keys beyond a count are
// never read. Reading changes nothing in the file: the next write of the lists (the
// list editor's close) stores them as read.
StoredLists readLists(const IniData &ini);
StoredLists readLists(const TIniFile &ini);

// The list-writing procedure: both counts, then every entry, in one replacement of the file.
// Keys beyond the new counts stay in the file.
void writeLists(TIniFile &ini, const QStringList &servers, const QStringList &computers);

// The source choice of the main window's radio buttons, section Einstellungen.
// Both stored as 1 select the network PC: the buttons exclude each other and ln is applied last.
struct SourceChoice {
    bool sn = true;
    bool ln = false;
};
SourceChoice readSourceChoice(const IniData &ini);
// Both keys in one replacement of the file.
void writeSourceChoice(TIniFile &ini, const SourceChoice &choice);
