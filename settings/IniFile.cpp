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

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct LineRef {
    qsizetype start;
    qsizetype contentEnd; // without the line ending
    qsizetype next;       // start of the following line
};

// Lines end at '\n'; a '\r' before it (or at the very end) belongs to the ending.
LineRef lineAt(const char *d, qsizetype n, qsizetype pos)
{
    const void *nl = std::memchr(d + pos, '\n', size_t(n - pos));
    const qsizetype e = nl ? static_cast<const char *>(nl) - d : n;
    qsizetype ce = e;
    if (ce > pos && d[ce - 1] == '\r')
        --ce;
    return {pos, ce, nl ? e + 1 : n};
}

QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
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

// Names compare by their case-folded UTF-8; plain ASCII needs no detour through QString.
void foldInto(QByteArray &out, QByteArrayView name)
{
    out.resize(name.size());
    char *o = out.data();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = decoded(name).toCaseFolded().toUtf8();
            return;
        }
        o[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
}

QByteArray folded(const QString &name)
{
    QByteArray out;
    foldInto(out, trimmed(QByteArrayView(name.toUtf8())));
    return out;
}

// Hash of a name's folded form; plain ASCII is hashed as it is folded, without a copy.
quint32 foldedHash(QByteArrayView name, QByteArray &buf)
{
    quint64 h = 14695981039346656037ull;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            foldInto(buf, name);
            h = 14695981039346656037ull;
            for (const char f : std::as_const(buf))
                h = (h ^ static_cast<unsigned char>(f)) * 1099511628211ull;
            break;
        }
        h = (h ^ static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c)) * 1099511628211ull;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return quint32(h);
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

int hexDigit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseInteger(QStringView s, int &result)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    int base = 10;
    if (i < n && s[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return false;
    const qint64 limit = negative ? qint64(std::numeric_limits<int>::max()) + 1
                                  : std::numeric_limits<int>::max();
    qint64 v = 0;
    for (; i < n; ++i) {
        const int d = hexDigit(s[i].unicode());
        if (d < 0 || d >= base)
            return false;
        v = v * base + d;
        if (v > limit)
            return false; // stops early, so a long run of digits cannot overflow
    }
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

} // namespace

IniData::IniData(QByteArray text) : m_raw(std::move(text))
{
    if (m_raw.startsWith(kBom))
        m_start = kBom.size();
    const qsizetype nl = m_raw.indexOf('\n');
    if (nl > 0 && m_raw.at(nl - 1) == '\r')
        m_newline = "\r\n";
}

IniData IniData::load(const QString &path)
{
    QByteArray text;
    readFile(path, text);
    return IniData(std::move(text));
}

// One pass over the text per section name asked for; the answer is kept for this snapshot.
const IniData::SectionInfo &IniData::section(const QByteArray &foldedName) const
{
    auto it = m_sections.find(foldedName);
    if (it != m_sections.end())
        return it.value();
    SectionInfo info;
    const char *d = m_raw.constData();
    const qsizetype n = m_raw.size();
    QByteArray buf;
    qsizetype pos = m_start;
    while (pos < n) {
        const LineRef l = lineAt(d, n, pos);
        qsizetype p = l.start;
        while (p < l.contentEnd && isBlank(d[p]))
            ++p;
        if (p < l.contentEnd && d[p] == '[') {
            if (info.found) {
                info.bodyEnd = l.start;
                break;
            }
            const QByteArrayView rest(d + p + 1, l.contentEnd - p - 1);
            const qsizetype close = rest.indexOf(']');
            const QByteArrayView name = trimmed(close < 0 ? rest : rest.first(close));
            foldInto(buf, name);
            if (buf == foldedName) {
                info.found = true;
                info.bodyStart = info.insertAt = l.next;
            }
        } else if (info.found && p < l.contentEnd) {
            info.insertAt = l.next;
        }
        pos = l.next;
    }
    if (info.found && pos >= n)
        info.bodyEnd = n;
    return m_sections.insert(foldedName, std::move(info)).value();
}

qsizetype IniData::findKey(const SectionInfo &constSection, const QByteArray &foldedKey) const
{
    if (!constSection.found)
        return -1;
    auto &s = const_cast<SectionInfo &>(constSection); // the index is a cache of this snapshot
    const char *d = m_raw.constData();
    const qsizetype n = m_raw.size();
    // The key of an indexed line, found back from its '='.
    auto keyOf = [&](qsizetype eq) {
        qsizetype p = eq;
        while (p > s.bodyStart && d[p - 1] != '\n')
            --p;
        return trimmed(QByteArrayView(d + p, eq - p));
    };
    QByteArray bufA, bufB;
    auto sameName = [&](QByteArrayView a, QByteArrayView b) {
        if (a == b)
            return true;
        foldInto(bufA, a);
        foldInto(bufB, b);
        return bufA == bufB;
    };
    auto probe = [&](quint32 hash, QByteArrayView key, bool &found) -> size_t {
        const size_t mask = s.table.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const SectionInfo::Slot slot = s.table[i];
            if (slot.key == 0) {
                found = false;
                return i;
            }
            if (slot.hash == hash && sameName(keyOf(s.keyEq[slot.key - 1]), key)) {
                found = true;
                return i;
            }
        }
    };
    if (!s.indexed) {
        s.indexed = true;
        s.table.resize(64);
        QByteArray buf;
        for (qsizetype pos = s.bodyStart; pos < s.bodyEnd;) {
            const LineRef l = lineAt(d, n, pos);
            pos = l.next;
            qsizetype p = l.start;
            while (p < l.contentEnd && isBlank(d[p]))
                ++p;
            if (p == l.contentEnd || d[p] == ';' || d[p] == '#')
                continue; // blank line or comment
            const void *eq = std::memchr(d + p, '=', size_t(l.contentEnd - p));
            if (!eq)
                continue; // a line without '=' holds no key
            const qsizetype eqPos = static_cast<const char *>(eq) - d;
            const QByteArrayView name = trimmed(QByteArrayView(d + p, eqPos - p));
            if (name.isEmpty() || s.keyEq.size() >= std::numeric_limits<quint32>::max() / 4)
                continue;
            const quint32 hash = foldedHash(name, buf);
            bool found = false;
            const size_t at = probe(hash, name, found);
            if (found)
                continue; // only the first key of a name counts
            s.keyEq.push_back(eqPos);
            s.table[at] = {hash, quint32(s.keyEq.size())};
            if (s.keyEq.size() * 4 > s.table.size() * 3) {
                std::vector<SectionInfo::Slot> bigger(s.table.size() * 2);
                const size_t mask = bigger.size() - 1;
                for (const SectionInfo::Slot &slot : s.table) {
                    if (slot.key == 0)
                        continue;
                    size_t i = slot.hash & mask;
                    while (bigger[i].key != 0)
                        i = (i + 1) & mask;
                    bigger[i] = slot;
                }
                s.table.swap(bigger);
            }
        }
    }
    QByteArray buf;
    bool found = false;
    const size_t at = probe(foldedHash(foldedKey, buf), foldedKey, found);
    return found ? s.keyEq[s.table[at].key - 1] : -1;
}

bool IniData::rawValue(const QString &sectionName, const QString &keyName, QByteArrayView &value) const
{
    const QByteArray fs = folded(sectionName);
    const QByteArray fk = folded(keyName);
    const auto touched = m_touched.constFind(fs);
    if (touched != m_touched.constEnd()) {
        const auto k = touched->keys.constFind(fk);
        if (k != touched->keys.constEnd()) {
            value = m_pending[size_t(k.value())].value;
            return true;
        }
    }
    const qsizetype eq = findKey(section(fs), fk);
    if (eq < 0)
        return false;
    const LineRef l = lineAt(m_raw.constData(), m_raw.size(), eq);
    value = QByteArrayView(m_raw.constData() + eq + 1, l.contentEnd - eq - 1);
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
    const QByteArray fs = folded(sectionName);
    const QByteArray fk = folded(keyName);
    Touched &t = m_touched[fs];
    if (const auto k = t.keys.constFind(fk); k != t.keys.constEnd()) {
        m_pending[size_t(k.value())].value = value.toUtf8();
        return;
    }
    Pending p;
    p.key = keyName.toUtf8();
    p.value = value.toUtf8();
    const SectionInfo &s = section(fs);
    if (t.newSection < 0 && !s.found) {
        t.newSection = int(m_newSections.size());
        m_newSections.push_back(sectionName.toUtf8());
    }
    if (t.newSection >= 0) {
        p.kind = Pending::NewSection;
        p.newSection = t.newSection;
    } else if (const qsizetype eq = findKey(s, fk); eq >= 0) {
        p.kind = Pending::Replace;
        p.pos = eq;
        p.end = lineAt(m_raw.constData(), m_raw.size(), eq).contentEnd;
    } else {
        p.kind = Pending::Insert;
        p.pos = s.insertAt;
    }
    t.keys.insert(fk, int(m_pending.size()));
    m_pending.push_back(std::move(p));
}

QByteArray IniData::text() const
{
    if (m_pending.empty())
        return m_raw;
    QByteArray out;
    qsizetype extra = 0;
    for (const Pending &p : m_pending)
        extra += p.key.size() + p.value.size() + 4;
    for (const QByteArray &name : m_newSections)
        extra += name.size() + 4;
    out.reserve(m_raw.size() + extra);

    auto endLine = [&] {
        if (out.isEmpty() || out == kBom || out.endsWith('\n'))
            return;
        out.append(out.endsWith('\r') ? QByteArray("\n") : m_newline);
    };
    auto appendKey = [&](const Pending &p) {
        endLine();
        out.append(p.key).append('=').append(p.value).append(m_newline);
    };

    std::vector<size_t> order;
    std::vector<std::vector<size_t>> inNewSection(m_newSections.size());
    for (size_t i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].kind == Pending::NewSection)
            inNewSection[size_t(m_pending[i].newSection)].push_back(i);
        else
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return m_pending[a].pos < m_pending[b].pos; });

    qsizetype pos = 0;
    for (const size_t i : order) {
        const Pending &p = m_pending[i];
        if (p.kind == Pending::Replace) {
            out.append(QByteArrayView(m_raw).sliced(pos, p.pos + 1 - pos)).append(p.value);
            pos = p.end;
        } else {
            out.append(QByteArrayView(m_raw).sliced(pos, p.pos - pos));
            pos = p.pos;
            appendKey(p);
        }
    }
    out.append(QByteArrayView(m_raw).sliced(pos));
    for (size_t s = 0; s < m_newSections.size(); ++s) {
        endLine();
        out.append('[').append(m_newSections[s]).append(']').append(m_newline);
        for (const size_t i : inNewSection[s])
            appendKey(m_pending[i]);
    }
    return out;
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
    QByteArray text;
    // A file that is there but cannot be read would be wiped by the rewrite.
    if (readFile(m_path, text) == ReadResult::Failed)
        refuse();
    IniData data(std::move(text));
    for (const Entry &e : entries)
        data.set(e.section, e.key, e.value);
    const QByteArray out = data.text();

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
