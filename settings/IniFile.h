#pragma once
// INI access that reads and writes the file at every call: nothing is cached
// between calls or between objects.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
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
    // A section of the text (the first of its name) or one that set() adds at the end.
    struct Section {
        QByteArray name;          // the header of a new section, as passed to set()
        qsizetype bodyStart = -1; // first byte after the header line; -1 for a new section
        qsizetype bodyEnd = -1;   // start of the next header line, or end of text
        qsizetype insertAt = -1;  // just after the last non-blank line of the section
        qsizetype lines = 0;      // non-blank lines of the body, each with one key at most
        bool indexed = false;
        QHash<QByteArray, qsizetype> keys;  // folded name -> '=' of the first line of that name
        QHash<QByteArray, qsizetype> edits; // folded name -> index into m_edits
    };
    // A value set since the text was read; text() merges these into the raw bytes.
    struct Edit {
        qsizetype section; // index into m_sections
        qsizetype pos;     // '=' of the line whose value it replaces, or where its new line goes
        qsizetype end;     // end of the replaced value; -1 for a new line
        QByteArray key;
        QByteArray value;
    };

    // The text as read: never changed, as the index refers into it; edits live in m_edits.
    QByteArray m_raw;
    QByteArray m_newline = "\n";                 // the text's own line ending, for new lines
    mutable QList<Section> m_sections;           // text order, then new ones; keys indexed on demand
    QHash<QByteArray, qsizetype> m_sectionIndex; // folded name -> index into m_sections
    std::vector<Edit> m_edits;

    // The '=' of the key's line in the section, or -1.
    qsizetype findKey(qsizetype section, const QByteArray &foldedKey) const;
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
    // Several values as one replacement of the file: all of them or none. A value, key or
    // section that would not stay on its one line (a line feed, "=" in a key, "]" in a
    // section) is refused with a QuorvelError before the file is touched.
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
