#pragma once
// INI access that reads and writes the file at every call: nothing is cached
// between calls or between objects.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// One parse of an INI file's text. Lookups follow the value rules of the
// settings file: names match in any letter case, the first section and the
// first key of a name count, blanks and one pair of enclosing quotes are dropped,
// strings are cut at 2047 characters.
class IniData {
public:
    IniData() = default;
    explicit IniData(QByteArray text);
    static IniData load(const QString &path); // a missing or unreadable file is empty

    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;

    // Sets a value: replaces an existing key's value in place, appends a new key at
    // the end of its section and a new section at the end of the text.
    void set(const QString &section, const QString &key, const QString &value);
    QByteArray text() const;

private:
    // The first section of one name, found on demand; its keys are indexed on the first lookup.
    struct SectionInfo {
        bool found = false;
        qsizetype bodyStart = 0; // first byte after the header line
        qsizetype bodyEnd = 0;   // start of the next header line, or end of text
        qsizetype insertAt = 0;  // just after the last non-blank line of the section
        bool indexed = false;
        std::vector<qsizetype> keyEq; // '=' of the first line of each key name, in file order
        struct Slot {
            quint32 hash = 0;
            quint32 key = 0; // index into keyEq + 1; 0 is free
        };
        std::vector<Slot> table; // open addressing
    };
    // A value set since the text was read; text() merges these into the raw bytes.
    struct Pending {
        enum Kind { Replace, Insert, NewSection } kind = Replace;
        qsizetype pos = 0; // Replace: position of the old '='; Insert: where the new line goes
        qsizetype end = 0; // Replace: end of the old value
        int newSection = -1;
        QByteArray key;
        QByteArray value;
    };
    struct Touched {
        int newSection = -1;       // index into m_newSections when the text had no such section
        QHash<QByteArray, int> keys; // folded key -> index into m_pending
    };

    QByteArray m_raw;           // the text as read; never changed, edits live in m_pending
    qsizetype m_start = 0;      // after a UTF-8 byte-order mark
    QByteArray m_newline = "\n"; // the text's own line ending, for new lines
    mutable QHash<QByteArray, SectionInfo> m_sections; // folded name -> first section of that name
    std::vector<Pending> m_pending;
    std::vector<QByteArray> m_newSections;
    QHash<QByteArray, Touched> m_touched; // folded section name

    const SectionInfo &section(const QByteArray &foldedName) const;
    // The '=' of the key's line in the section, or -1.
    qsizetype findKey(const SectionInfo &s, const QByteArray &foldedKey) const;
    // The raw value bytes of a key (as written, before the value rules), or false when missing.
    bool rawValue(const QString &section, const QString &key, QByteArrayView &value) const;
};

class TIniFile {
public:
    struct Entry {
        QString section;
        QString key;
        QString value;
    };

    explicit TIniFile(QString path);
    const QString &FileName() const { return m_path; }

    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;

    // Each write replaces the file atomically. A refused write raises
    // QuorvelError("In quorvel.ini kann nicht geschrieben werden") and leaves the file as it was.
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void WriteString(const QString &section, const QString &key, const QString &value);
    // Several values as one replacement of the file: all of them or none.
    void WriteStrings(const std::vector<Entry> &entries);

    // One read of the file for an operation that reads many keys at once.
    IniData snapshot() const;

private:
    QString m_path;
};

// The settings file "quorvel.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config).
QString settingsFilePath();

class SettingsFile : public TIniFile {
public:
    SettingsFile();
};
