#include "FuzzChecks.h"

#include "settings/IniFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace {

const QString kMissing = QStringLiteral("\x01missing");

// Names an editor could give and that survive a round trip through set(): printable
// ASCII without the characters that end a name or start a comment.
bool plainName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (const char c : name) {
        if (c < 0x21 || c > 0x7e || c == '[' || c == ']' || c == '=' || c == ';' || c == '#')
            return false;
    }
    return true;
}

struct Names {
    QStringList sections{QStringLiteral("Einstellungen"), QStringLiteral("snlist"), QStringLiteral("lnlist"),
                         QStringLiteral("EINSTELLUNGEN"), QString()};
    QStringList keys{QStringLiteral("sn"), QStringLiteral("ln"), QStringLiteral("tray"), QStringLiteral("nr"),
                     QStringLiteral("nr1"), QStringLiteral("NR2"), QString()};
    QString firstSection; // plain section name that holds a plain key, for the replace path
    QString firstKey;
};

// Section and key names as they stand in the text (a few, so one input stays fast).
Names namesIn(const QByteArray &text)
{
    Names names;
    QString section;
    qsizetype pos = 0;
    for (int line = 0; line < 200 && pos < text.size(); ++line) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        const QByteArray l = text.mid(pos, end - pos).trimmed();
        pos = end + 1;
        if (l.startsWith('[')) {
            const qsizetype close = l.indexOf(']');
            const QByteArray name = (close < 0 ? l.mid(1) : l.mid(1, close - 1)).trimmed();
            section = QString::fromUtf8(name);
            if (names.sections.size() < 9)
                names.sections << section;
            if (!plainName(name))
                section.clear();
        } else if (const qsizetype eq = l.indexOf('='); eq > 0) {
            const QByteArray key = l.left(eq).trimmed();
            if (names.keys.size() < 15)
                names.keys << QString::fromUtf8(key);
            if (names.firstKey.isEmpty() && !section.isEmpty() && plainName(key)) {
                names.firstSection = section;
                names.firstKey = QString::fromUtf8(key);
            }
        }
    }
    return names;
}

bool sameName(const QString &a, const QString &b)
{
    return a.trimmed().toCaseFolded() == b.trimmed().toCaseFolded();
}

} // namespace

void checkIniData(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const IniData ini(text);
    const Names names = namesIn(text);

    for (const QString &s : names.sections) {
        for (const QString &k : names.keys) {
            const QString value = ini.ReadString(s, k, kMissing);
            FUZZ_CHECK(value == kMissing || value.size() <= 2047);
            const int number = ini.ReadInteger(s, k, -7);
            FUZZ_CHECK(ini.ReadBool(s, k, true) == (ini.ReadInteger(s, k, 1) != 0));
            FUZZ_CHECK(ini.ReadBool(s, k, false) == (ini.ReadInteger(s, k, 0) != 0));
            if (value == kMissing)
                FUZZ_CHECK(number == -7);
        }
    }

    // Values as the program writes them: plain text that reads back unchanged.
    struct Set {
        QString section, key, value;
    };
    std::vector<Set> sets{{QStringLiteral("Einstellungen"), QStringLiteral("sn"), QStringLiteral("1")},
                          {QStringLiteral("snlist"), QStringLiteral("nr"), QStringLiteral("2")},
                          {QStringLiteral("snlist"), QStringLiteral("nr1"), QStringLiteral("192.0.2.10")},
                          {QStringLiteral("lnlist"), QStringLiteral("NR1"), QStringLiteral("BÜRO")}};
    if (!names.firstKey.isEmpty()) {
        sets.push_back({names.firstSection, names.firstKey, QStringLiteral("neu")});
        sets.push_back({names.firstSection, QStringLiteral("zz9"), QStringLiteral("neu 2")});
    }
    IniData edited(text);
    for (const Set &e : sets)
        edited.set(e.section, e.key, e.value);
    const QByteArray out = edited.text();
    const IniData reread(out);
    for (size_t i = 0; i < sets.size(); ++i) {
        QString expected = sets[i].value; // the last set of a name counts
        for (size_t j = i + 1; j < sets.size(); ++j) {
            if (sameName(sets[j].section, sets[i].section) && sameName(sets[j].key, sets[i].key))
                expected = sets[j].value;
        }
        FUZZ_CHECK(edited.ReadString(sets[i].section, sets[i].key, kMissing) == expected);
        FUZZ_CHECK(reread.ReadString(sets[i].section, sets[i].key, kMissing) == expected);
    }
    // Every other value, comment and line stays as it was.
    for (const QString &s : names.sections) {
        for (const QString &k : names.keys) {
            bool wasSet = false;
            for (const Set &e : sets)
                wasSet = wasSet || (sameName(e.section, s) && sameName(e.key, k));
            if (!wasSet)
                FUZZ_CHECK(reread.ReadString(s, k, kMissing) == ini.ReadString(s, k, kMissing));
        }
    }
    // Every line of the old text is still there, in its order; a replaced value keeps
    // its line up to the '='.
    // (The last line may gain the line ending it lacked.)
    // A leading byte-order mark marks the encoding, not a line: text may follow it directly.
    const auto lines = [](QByteArray t) {
        if (t.startsWith("\xEF\xBB\xBF"))
            t.remove(0, 3);
        QList<QByteArray> l = t.split('\n');
        for (QByteArray &line : l) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        return l;
    };
    const QList<QByteArray> before = lines(text);
    const QList<QByteArray> after = lines(out);
    qsizetype at = 0;
    for (qsizetype i = 0; i < before.size() && i < 2000; ++i) {
        const QByteArray &line = before[i];
        const qsizetype eq = line.indexOf('=');
        while (at < after.size() && after[at] != line && !(eq >= 0 && after[at].startsWith(line.left(eq + 1))))
            ++at;
        FUZZ_CHECK(at < after.size());
        ++at;
    }
}
