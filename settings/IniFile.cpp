#include "settings/IniFile.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr qsizetype kMaxValueLength = 2047;
const QByteArray kBom("\xEF\xBB\xBF");

struct Line {
    qsizetype first; // first byte after leading blanks
    qsizetype end;   // end of the content, without the line ending
    qsizetype next;  // start of the following line
};

// Lines end at '\n'; a '\r' before it (or at the very end) belongs to the ending.
Line lineAt(QByteArrayView text, qsizetype pos)
{
    const void *nl = std::memchr(text.data() + pos, '\n', size_t(text.size() - pos));
    const qsizetype next = nl ? static_cast<const char *>(nl) - text.data() + 1 : text.size();
    qsizetype end = nl ? next - 1 : next;
    if (end > pos && text[end - 1] == '\r')
        --end;
    qsizetype first = pos;
    while (first < end && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    return {first, end, next};
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

// Only the text's first bytes can be a byte-order mark: inside a name or value a U+FEFF
// is a character, which QString::fromUtf8 would drop at the start.
QString decoded(QByteArrayView utf8)
{
    if (!utf8.startsWith(kBom))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// Names match in any letter case: they compare as case-folded UTF-8. Most names are
// plain ASCII without capitals, which is their folded form already.
bool isFolded(QByteArrayView name)
{
    const auto plain = [](char c) { return uchar(c) < 0x80 && !(c >= 'A' && c <= 'Z'); };
    return std::all_of(name.begin(), name.end(), plain);
}

QByteArray caseFolded(QByteArrayView name)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; }))
        return name.toByteArray().toLower();
    return decoded(name).toCaseFolded().toUtf8();
}

// A name in the text, which never changes while the index lives: a folded one is not copied.
QByteArray foldedInText(QByteArrayView name)
{
    name = trimmed(name);
    return isFolded(name) ? QByteArray::fromRawData(name.data(), name.size()) : caseFolded(name);
}

// A name the program asks for, in its UTF-8 as set() writes it.
QByteArray folded(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    const QByteArrayView t = trimmed(utf8);
    if (!isFolded(t))
        return caseFolded(t);
    return t.size() == utf8.size() ? utf8 : t.toByteArray();
}

// Blanks, then one pair of enclosing quotes, then the length limit.
QString valueString(QByteArrayView v)
{
    v = trimmed(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    // No UTF-8 sequence takes more than 4 bytes per UTF-16 unit: decode no more than needed.
    const QString s = decoded(v.first(std::min(v.size(), 4 * (kMaxValueLength + 1))));
    if (s.size() <= kMaxValueLength)
        return s;
    qsizetype cut = kMaxValueLength;
    if (s.at(cut - 1).isHighSurrogate())
        --cut; // never leave half a character behind
    return s.left(cut);
}

// An optional sign, then decimal digits, or hexadecimal ones after "$" or "0x".
bool parseInteger(QStringView s, int &result)
{
    const bool negative = s.startsWith(u'-');
    if (negative || s.startsWith(u'+'))
        s = s.sliced(1);
    const bool hex = s.startsWith(u'$') || s.startsWith(u"0x", Qt::CaseInsensitive);
    if (hex)
        s = s.sliced(s.startsWith(u'$') ? 1 : 2);
    const QLatin1StringView digits(hex ? "0123456789abcdefABCDEF" : "0123456789");
    if (s.isEmpty() || !std::all_of(s.begin(), s.end(), [&](QChar c) { return digits.contains(c); }))
        return false;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok, hex ? 16 : 10); // fails on overflow, however many digits
    if (!ok || v > qint64(std::numeric_limits<int>::max()) + (negative ? 1 : 0))
        return false;
    result = int(negative ? -v : v);
    return true;
}

enum class ReadResult { Missing, Read, Failed };

// Only a regular file is read: a directory, pipe or device at the path is no settings file.
ReadResult readFile(const QString &path, QByteArray &text)
{
    text.clear();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return ReadResult::Missing;
    if (!info.isFile())
        return ReadResult::Failed;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ReadResult::Failed;
    text = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return ReadResult::Failed;
    return ReadResult::Read;
}

bool breaksLine(const QString &text) { return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')); }

// What would start a line of its own, or end a name early. Lines end at '\n' only: a
// lone '\r' inside a value stays in its line and reads back as written (only a hand
// edit puts one there, and refusing it would keep the list editor from saving).
bool fitsTheFile(const TIniFile::Entry &e)
{
    return !breaksLine(e.section) && !breaksLine(e.key) && !e.value.contains(QLatin1Char('\n'))
           && !e.section.contains(QLatin1Char(']')) && !e.key.contains(QLatin1Char('='));
}

} // namespace

// One pass finds the sections; the keys of a section are indexed when first asked for.
IniData::IniData(QByteArray text) : m_raw(std::move(text))
{
    const qsizetype nl = m_raw.indexOf('\n');
    if (nl > 0 && m_raw.at(nl - 1) == '\r')
        m_newline = "\r\n";
    Section *current = nullptr; // the section being read if the first of its name; valid until the next one
    for (qsizetype pos = m_raw.startsWith(kBom) ? kBom.size() : 0; pos < m_raw.size();) {
        const qsizetype start = pos;
        const Line l = lineAt(m_raw, pos);
        pos = l.next;
        if (l.first < l.end && m_raw.at(l.first) == '[') {
            if (current)
                current->bodyEnd = start;
            const QByteArrayView rest = QByteArrayView(m_raw).sliced(l.first + 1, l.end - l.first - 1);
            const qsizetype close = rest.indexOf(']');
            const QByteArray name = foldedInText(close < 0 ? rest : rest.first(close));
            current = m_sectionIndex.contains(name) ? nullptr : &m_sections.emplaceBack();
            if (current) {
                m_sectionIndex.insert(name, m_sections.size() - 1);
                current->bodyStart = current->insertAt = l.next;
                current->bodyEnd = m_raw.size();
            }
        } else if (current && l.first < l.end) {
            current->insertAt = l.next;
            ++current->lines;
        }
    }
}

IniData IniData::load(const QString &path)
{
    QByteArray text;
    readFile(path, text);
    return IniData(std::move(text));
}

qsizetype IniData::findKey(qsizetype section, const QByteArray &foldedKey) const
{
    Section &s = m_sections[section];
    if (!s.indexed) {
        s.indexed = true;
        s.keys.reserve(s.lines); // no rehashing on the way
        for (qsizetype pos = s.bodyStart; pos < s.bodyEnd;) {
            const Line l = lineAt(m_raw, pos);
            pos = l.next;
            const QByteArrayView content = QByteArrayView(m_raw).sliced(l.first, l.end - l.first);
            if (content.isEmpty() || content.front() == ';' || content.front() == '#')
                continue; // blank line or comment
            const qsizetype eq = content.indexOf('=');
            if (eq < 0)
                continue; // a line without '=' holds no key
            const QByteArray name = foldedInText(content.first(eq));
            if (name.isEmpty())
                continue;
            qsizetype &first = s.keys[name]; // 0 when new: no '=' stands at 0, a name comes first
            if (first == 0)
                first = l.first + eq; // only the first key of a name counts
        }
    }
    return s.keys.value(foldedKey, -1);
}

bool IniData::rawValue(const QString &sectionName, const QString &keyName, QByteArrayView &value) const
{
    const qsizetype section = m_sectionIndex.value(folded(sectionName), -1);
    if (section < 0)
        return false;
    const QByteArray key = folded(keyName);
    if (const qsizetype edit = m_sections.at(section).edits.value(key, -1); edit >= 0) {
        value = m_edits[size_t(edit)].value;
        return true;
    }
    const qsizetype eq = findKey(section, key);
    if (eq < 0)
        return false;
    value = QByteArrayView(m_raw).sliced(eq + 1, lineAt(m_raw, eq).end - eq - 1);
    return true;
}

QString IniData::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QByteArrayView v;
    return rawValue(section, key, v) ? valueString(v) : defaultValue;
}

int IniData::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    QByteArrayView v;
    int result = 0;
    if (rawValue(section, key, v) && parseInteger(valueString(v), result))
        return result;
    return defaultValue;
}

bool IniData::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniData::set(const QString &sectionName, const QString &keyName, const QString &value)
{
    const QByteArray foldedSection = folded(sectionName);
    qsizetype section = m_sectionIndex.value(foldedSection, -1);
    if (section < 0) {
        section = m_sections.size();
        m_sectionIndex.insert(foldedSection, section);
        m_sections.emplaceBack().name = sectionName.toUtf8();
    }
    const QByteArray key = folded(keyName);
    if (const qsizetype edit = m_sections.at(section).edits.value(key, -1); edit >= 0) {
        m_edits[size_t(edit)].value = value.toUtf8();
        return;
    }
    // A new section goes after the end of the text.
    Edit e{section, m_raw.size(), -1, keyName.toUtf8(), value.toUtf8()};
    if (m_sections.at(section).bodyStart >= 0) {
        const qsizetype eq = findKey(section, key);
        e.pos = eq >= 0 ? eq : m_sections.at(section).insertAt;
        e.end = eq >= 0 ? lineAt(m_raw, eq).end : -1;
    }
    m_sections[section].edits.insert(key, qsizetype(m_edits.size()));
    m_edits.push_back(std::move(e));
}

QByteArray IniData::text() const
{
    if (m_edits.empty())
        return m_raw;
    // In the order of the text; the new sections after it in the order they were set.
    std::vector<const Edit *> order;
    for (const Edit &e : m_edits)
        order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const Edit *a, const Edit *b) {
        return std::pair(a->pos, a->section) < std::pair(b->pos, b->section);
    });

    QByteArray out;
    out.reserve(m_raw.size());
    auto endLine = [&] {
        if (!out.isEmpty() && out != kBom && !out.endsWith('\n'))
            out.append(out.endsWith('\r') ? QByteArray("\n") : m_newline);
    };
    qsizetype copied = 0;
    qsizetype header = -1; // the new section whose header was written last
    for (const Edit *e : order) {
        if (e->end >= 0) { // the value after the old '='
            out.append(QByteArrayView(m_raw).sliced(copied, e->pos + 1 - copied)).append(e->value);
            copied = e->end;
            continue;
        }
        out.append(QByteArrayView(m_raw).sliced(copied, e->pos - copied));
        copied = e->pos;
        if (m_sections.at(e->section).bodyStart < 0 && e->section != header) {
            header = e->section;
            endLine();
            out.append('[').append(m_sections.at(e->section).name).append(']').append(m_newline);
        }
        endLine();
        out.append(e->key).append('=').append(e->value).append(m_newline);
    }
    return out.append(QByteArrayView(m_raw).sliced(copied));
}

TIniFile::TIniFile(QString path) : m_path(std::move(path)) {}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    return snapshot().ReadInteger(section, key, defaultValue);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return snapshot().ReadBool(section, key, defaultValue);
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return snapshot().ReadString(section, key, defaultValue);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    WriteStrings({{section, key, value}});
}

void TIniFile::WriteStrings(const std::vector<Entry> &entries)
{
    const QFileInfo info(m_path);
    auto refuse = [&] {
        throw QuorvelError(QStringLiteral("In %1 kann nicht geschrieben werden").arg(info.fileName()));
    };
    // A line break in a value would write lines of its own (another key, another section):
    // such a write is refused whole, before the file is touched.
    for (const Entry &e : entries) {
        if (!fitsTheFile(e))
            throw QuorvelError(QStringLiteral("Der Wert %1 in [%2] enthält einen Zeilenumbruch und wird nicht in %3 "
                                              "geschrieben")
                                   .arg(e.key.simplified(), e.section.simplified(), info.fileName()));
    }
    QByteArray text;
    // A file that is there but cannot be read would be wiped by the rewrite.
    if (readFile(m_path, text) == ReadResult::Failed)
        refuse();
    const QByteArray before = text;
    IniData data(std::move(text));
    for (const Entry &e : entries)
        data.set(e.section, e.key, e.value);
    const QByteArray out = data.text();
    // The file holds these values already (every unattended run writes back the same
    // source): nothing to replace, and no wait for the disk.
    if (out == before && QFileInfo::exists(m_path))
        return;

    if (!QDir().mkpath(info.absolutePath()))
        refuse();
    // The new text goes to a temporary file beside the old one and replaces it by a
    // rename: a failure at any point leaves the old file whole.
    QSaveFile file(m_path);
    // Unbuffered: a buffered write that fails only in commit()'s flush (a full disk) is not
    // noticed there, and commit() would put an empty file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        refuse();
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        refuse();
    }
    if (!file.commit())
        refuse();
}

IniData TIniFile::snapshot() const
{
    return IniData::load(m_path);
}

QString settingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/quorvel.ini");
}

SettingsFile::SettingsFile() : TIniFile(settingsFilePath()) {}
