#pragma once
// INI access that reads and writes the file at every call: nothing is cached
// between calls or between objects.
#include <QByteArray>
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
    struct Line;
    struct Impl;
    std::vector<QByteArray> m_lines; // each with its own line ending
    // Parsed view, rebuilt whenever lines change.
    void reindex();
    struct SectionInfo {
        QString name;
        int header = -1;   // line index of the header; -1 for keys before any section
        int lastLine = -1; // last line belonging to the section
        std::vector<std::pair<QString, int>> keys; // key name, line index
    };
    std::vector<SectionInfo> m_sections;
    const SectionInfo *findSection(const QString &section) const;
    const QByteArray *findValueLine(const QString &section, const QString &key) const;
    QByteArray newline() const;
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
