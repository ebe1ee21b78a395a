// The two stored lists: reading by the counts, writing counts and entries as
// one replacement of the file.
#include "platform/Errors.h"
#include "settings/Lists.h"
#include "test_ini_support.h"

#include <QElapsedTimer>

using namespace initest;

namespace {

// These tests put raw ini text on disk with writeIni, or let writeLists produce it, and compare
// what readLists returns or, byte for byte, what readIni finds. Servers live in [snlist] and
// computers in [lnlist], each as a count nr beside entries nr1, nr2 and so on; the count alone
// decides how many entries are read. The read helper makes a new SettingsFile on each call, so a
// check after a write does not lean on the object that wrote.
class ListsTest : public ConfigDirTest {
protected:
    StoredLists read() { return readLists(SettingsFile()); }
};

TEST_F(ListsTest, ReadTakesExactlyTheStoredCountOfEntries)
{
    struct ReadCase {
        const char *name;
        QByteArray text;
        QStringList servers;
        QStringList computers;
    };
    // A count above the stored entries is filled up with empty strings: nr=3 with only nr1=a gives
    // a, "" and "". A count that is negative, missing or not wholly a number, such as 2x, reads as
    // 0, while $2 is hexadecimal and reads as 2.
    const ReadCase cases[] = {
        {"no file", QByteArray(), {}, {}},
        {"counts and entries",
         "[snlist]\nnr=2\nnr1=192.0.2.10\nnr2=192.0.2.20\nnr3=192.0.2.30\n[lnlist]\nnr=1\nnr1=BUERO\n",
         {"192.0.2.10", "192.0.2.20"}, {"BUERO"}},
        {"count 3 with only nr1", "[snlist]\nnr=3\nnr1=a\n", {"a", "", ""}, {}},
        {"entries in any order and case, blanks dropped", "[SNLIST]\nNR2= b \nnr1=\"a\"\nNr=$2\n",
         {"a", "b"}, {}},
        {"empty values and duplicates kept", "[lnlist]\nnr=3\nnr1=x\nnr2=\nnr3=x\n", {}, {"x", "", "x"}},
        {"count 0", "[snlist]\nnr=0\nnr1=a\n", {}, {}},
        {"negative count", "[snlist]\nnr=-3\nnr1=a\n[lnlist]\nnr=-2147483648\nnr1=b\n", {}, {}},
        {"missing count", "[snlist]\nnr1=a\n", {}, {}},
        {"count not a number", "[snlist]\nnr=zwei\nnr1=a\n[lnlist]\nnr=2x\nnr1=b\n", {}, {}},
        {"entries without a count before them", "[lnlist]\nnr1=c\nnr=1\n", {}, {"c"}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no file, so the one with null text is read without any, whatever
        // ran before it.
        QFile::remove(iniPath());
        if (!c.text.isNull())
            writeIni(c.text);
        const StoredLists lists = read();
        EXPECT_EQ(lists.servers, c.servers);
        EXPECT_EQ(lists.computers, c.computers);
        // The count reported is the one used, not the raw number in the file: nr=-3 gives 0 here.
        EXPECT_EQ(lists.serverCount, c.servers.size());
        EXPECT_EQ(lists.computerCount, c.computers.size());
        // The same text parsed straight from memory must give the same lists, and null text must
        // give empty ones.
        const StoredLists fromText = readLists(IniData(c.text));
        EXPECT_EQ(fromText.servers, c.servers);
        EXPECT_EQ(fromText.computers, c.computers);
    }
}

// A hand-edited file may hold what the entry dialogs never let through: each entry is
// read as if it had been typed in, in its place, in both lists.
TEST_F(ListsTest, StoredControlCharactersAreRemovedAsOnEntry)
{
    struct StoredCase {
        const char *name;
        QByteArray stored; // the value as it stands in the file (UTF-8)
        QString read;
    };
    // Only the control characters go, so ESC[31m leaves [31m behind. They go before the blanks are
    // trimmed, or the blanks next to an ESC would survive. U+0080 to U+009F are two bytes in UTF-8
    // and are removed as one character; U+00A0, just past them, stays. The literal is split after
    // \x9b because a hex escape would otherwise swallow the 2 that follows, and the NUL is
    // appended separately because a C string ends at it.
    const StoredCase cases[] = {
        {"tab inside", "a\tb.example", "ab.example"},
        {"lone CR inside", "a\rb.example", "ab.example"},
        {"escape sequences", "\x1b[31mred.example\x1b[0m", "[31mred.example[0m"},
        {"window title command", "\x1b]0;title\x07host.example", "]0;titlehost.example"},
        {"backspace and NUL", "bs\x08\x08.example" + QByteArray(1, '\0'), "bs.example"},
        {"DEL", "del\x7f.example", "del.example"},
        {"C1: CSI and NEL", "\xc2\x9b" "2Jcsi\xc2\x85.example", "2Jcsi.example"},
        {"blanks left around once the controls go", "\x1b a.example \x1b", "a.example"},
        {"nothing but controls: an empty entry in its place", "\x1b\x7f\x01\xc2\x9f", ""},
        {"printable text beyond ASCII stays", "B\xc3\xbcro-PC \xc2\xa0\xe2\x9c\x93", QString::fromUtf8("Büro-PC \u00a0\u2713")},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The entry behind the tested one shows that a value cleaned down to nothing still holds
        // its place, and that a lone CR does not end the line.
        writeIni("[snlist]\nnr=2\nnr1=" + c.stored + "\nnr2=next\n[lnlist]\nnr=1\nnr1=" + c.stored + "\n");
        const StoredLists lists = read();
        EXPECT_EQ(lists.servers, QStringList({c.read, "next"}));
        EXPECT_EQ(lists.computers, QStringList({c.read}));
        EXPECT_EQ(lists.serverCount, 2);
        EXPECT_EQ(lists.computerCount, 1);
    }
}

TEST_F(ListsTest, HugeCountIsReadAsTheLimitQuickly)
{
    // Both counts are the largest 32-bit int, once in decimal and once in hexadecimal. nr10000 and
    // nr10001 stand on either side of the limit: the first must be the last entry read, the second
    // must not appear.
    writeIni("[snlist]\nnr=2147483647\nnr1=first\n[lnlist]\nnr=0x7FFFFFFF\nnr10000=last\nnr10001=beyond\n");
    QElapsedTimer timer;
    timer.start();
    const StoredLists lists = read();
    EXPECT_LT(timer.elapsed(), 10000) << "loose bound: the limit must stop the loop";
    EXPECT_EQ(lists.serverCount, kMaxListEntries);
    // Stops the test on a wrong size, since front() and back() must not be called on an empty
    // list.
    ASSERT_EQ(lists.servers.size(), kMaxListEntries);
    EXPECT_EQ(lists.servers.front(), "first");
    // Only nr1 is stored for the servers, so every later place up to the limit is an empty string.
    EXPECT_EQ(lists.servers.back(), "");
    ASSERT_EQ(lists.computers.size(), kMaxListEntries);
    EXPECT_EQ(lists.computers.back(), "last");
}

TEST_F(ListsTest, ReadingTakesOneReadOfTheFile)
{
    // Ten thousand entries behind 20 MB of other settings: reading the file once per
    // entry would take minutes.
    QByteArray text = "[other]\n";
    // Each line is 1009 bytes, so this adds roughly 20,800 of them.
    while (text.size() < 20 * 1024 * 1024)
        text += "padding=" + QByteArray(1000, 'p') + "\n";
    text += "[snlist]\nnr=10000\n";
    for (int k = 1; k <= 10000; ++k)
        text += "nr" + QByteArray::number(k) + "=host" + QByteArray::number(k) + "\n";
    writeIni(text);
    QElapsedTimer timer;
    // Started after the file is written, so only the reading is timed.
    timer.start();
    const StoredLists lists = read();
    EXPECT_LT(timer.elapsed(), 20000);
    ASSERT_EQ(lists.servers.size(), 10000);
    // Entries are numbered from 1 and the list from 0, so index 9999 holds nr10000.
    EXPECT_EQ(lists.servers[9999], "host10000");
}

TEST_F(ListsTest, WriteStoresCountsThenEntriesInOneReplacement)
{
    {
        SettingsFile fresh;
        writeLists(fresh, {"192.0.2.10", " spaced ", ""}, {"BUERO"});
    }
    // Blanks are written as given and only dropped on reading, so " spaced " comes back as
    // "spaced" below. An empty entry still gets its key.
    EXPECT_EQ(readIni(), "[snlist]\nnr=3\nnr1=192.0.2.10\nnr2= spaced \nnr3=\n"
                         "[lnlist]\nnr=1\nnr1=BUERO\n");
    const StoredLists lists = read();
    EXPECT_EQ(lists.servers, QStringList({"192.0.2.10", "spaced", ""}));
    EXPECT_EQ(lists.computers, QStringList({"BUERO"}));

    // Into an existing file: other settings and comments stay, values change in place.
    writeIni("; by hand\n[Einstellungen]\nsn=1\n[snlist]\nnr=1\nnr1=old\n\n[lnlist]\nnr=0\n");
    SettingsFile ini;
    writeLists(ini, {"new", "second"}, {});
    // nr2 goes right after nr1, ahead of the blank line that separates the sections. An empty list
    // is written as nr=0 with no entries.
    EXPECT_EQ(readIni(), "; by hand\n[Einstellungen]\nsn=1\n[snlist]\nnr=2\nnr1=new\nnr2=second\n\n"
                         "[lnlist]\nnr=0\n");
}

TEST_F(ListsTest, ShrunkListKeepsItsOldKeys)
{
    SettingsFile ini;
    writeLists(ini, {"a", "b", "c", "d", "e"}, {"x", "y"});
    writeLists(ini, {"A", "B", "C"}, {});
    // Writing touches only the count and the entries up to it, so nr4 and nr5 keep d and e but lie
    // beyond the count and are not read.
    EXPECT_EQ(readIni(), "[snlist]\nnr=3\nnr1=A\nnr2=B\nnr3=C\nnr4=d\nnr5=e\n"
                         "[lnlist]\nnr=0\nnr1=x\nnr2=y\n");
    EXPECT_EQ(read().servers, QStringList({"A", "B", "C"}));
    EXPECT_TRUE(read().computers.isEmpty());

    // Setting the count back by hand brings the old entries back.
    ini.WriteInteger("snlist", "nr", 5);
    EXPECT_EQ(read().servers, QStringList({"A", "B", "C", "d", "e"}));

    // Growing again overwrites them.
    writeLists(ini, {"1", "2", "3", "4"}, {"z"});
    EXPECT_EQ(read().servers, QStringList({"1", "2", "3", "4"}));
    // Four entries overwrite nr1 to nr4 only; nr5 still holds its value from the first write.
    EXPECT_EQ(ini.ReadString("snlist", "nr5", ""), "e");
    EXPECT_EQ(read().computers, QStringList({"z"}));
}

TEST_F(ListsTest, RefusedWriteLeavesTheOldListsWhole)
{
    const QByteArray text = "[snlist]\nnr=2\nnr1=a\nnr2=b\n[lnlist]\nnr=1\nnr1=c\n";
    writeIni(text);
    Mount ro;
    // The mount makes the directory read-only for this process, which needs a namespace of its
    // own; without one the write could not be made to fail, so the test is skipped.
    if (!Mount::readOnly(ro, configDir()))
        GTEST_SKIP() << "needs a private mount namespace (run through ctest)";
    SettingsFile ini;
    try {
        writeLists(ini, {"x"}, {"y", "z"});
        // Reached only if writeLists returns without throwing.
        ADD_FAILURE() << "write was not refused";
    } catch (const QuorvelError &e) {
        EXPECT_EQ(e.message(), "In quorvel.ini kann nicht geschrieben werden");
    }
    // Neither new counts over old entries nor half a list: the old file as it was.
    EXPECT_EQ(readIni(), text);
    // Reading must still work while the directory cannot be written.
    EXPECT_EQ(read().servers, QStringList({"a", "b"}));
}

} // namespace
