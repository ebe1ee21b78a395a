// The settings file: value rules, read-through and write-through, what a write
// keeps and changes, atomic replacement, refused writes, and damaged files.
#include "platform/Errors.h"
#include "settings/IniFile.h"
#include "test_ini_support.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace initest;

namespace {

// The exact text of a write refused by the file system. The round-trip test for refused values
// checks just that the file name occurs in the message.
const QString kNotWritable = QStringLiteral("In quorvel.ini kann nicht geschrieben werden");

QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// A byte string literal that may hold NUL bytes.
#define BYTES(literal) QByteArray(literal, sizeof(literal) - 1)

// Tells a replaced file from one left alone: a new file put in its place has another inode even if
// the bytes are equal. A failed stat gives 0.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_ino;
}

class IniFileTest : public ConfigDirTest {};

// ---------------------------------------------------------------- value rules

struct IntCase {
    const char *stored; // nullptr: the key is missing
    // The integer table uses -7 throughout because no valid case yields it, so a -7 in the result
    // means the default was taken.
    int defaultValue;
    int expected;
};

// The whole text must be a number: decimal, or hexadecimal after $ or 0x, with the sign in front
// of the prefix. So -$10 is -16 but $-1 falls back to the default. A value outside the signed
// 32-bit range falls back as well instead of wrapping: 0x7fffffff is read, 0x80000000 is not.
TEST_F(IniFileTest, IntegerAndBooleanValueRules)
{
    const IntCase cases[] = {
        {"12", -7, 12},
        {"+12", -7, 12},
        {"-12", -7, -12},
        {"007", -7, 7},
        {"$10", -7, 16},
        {"0x10", -7, 16},
        {"0X10", -7, 16},
        {"$fF", -7, 255},
        {"-$10", -7, -16},
        {"2147483647", -7, 2147483647},
        {"-2147483648", -7, -2147483647 - 1},
        {"0x7fffffff", -7, 2147483647},
        {"2147483648", -7, -7},
        {"-2147483649", -7, -7},
        {"0x80000000", -7, -7},
        {"99999999999999999999999999999999", -7, -7},
        {"", -7, -7},
        {nullptr, -7, -7},
        {"abc", -7, -7},
        {"12abc", -7, -7},
        {"1 2", -7, -7},
        {"1.5", -7, -7},
        {"+", -7, -7},
        {"-", -7, -7},
        {"$", -7, -7},
        {"0x", -7, -7},
        {"0x1g", -7, -7},
        {"$-1", -7, -7},
        {"  42\t", -7, 42},  // blanks dropped first
        {"\"42\"", -7, 42},  // then the quotes
        {"'0x10'", -7, 16},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        // For a missing key the section header is still written, so the lookup fails on the key
        // and not on the section.
        const QByteArray text = c.stored ? QByteArray("[Sec]\nkey=") + c.stored + "\n" : QByteArray("[Sec]\n");
        writeIni(text);
        EXPECT_EQ(TIniFile(iniPath()).ReadInteger("Sec", "key", c.defaultValue), c.expected);
        // The same text parsed in memory must follow the same rules as the one read through the
        // file.
        EXPECT_EQ(IniData(text).ReadInteger("Sec", "key", c.defaultValue), c.expected);
    }

    struct BoolCase {
        const char *stored;
        bool defaultValue;
        bool expected;
    };
    // A boolean is read as an integer and compared with zero, so -1 and 0x10 are true. Words are
    // not numbers: "true" gives the default, even if that is false.
    const BoolCase bools[] = {
        {"1", false, true},   {"2", false, true},    {"-1", false, true},  {"0x10", false, true},
        {"0", true, false},   {"0", false, false},   {"true", false, false}, {"true", true, true},
        {"ja", false, false}, {"ja", true, true},    {"", false, false},   {"", true, true},
        {nullptr, true, true}, {nullptr, false, false},
    };
    for (const BoolCase &c : bools) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(missing)") + (c.defaultValue ? " default true" : " default false"));
        const QByteArray text = c.stored ? QByteArray("[Einstellungen]\ntray=") + c.stored + "\n" : QByteArray();
        writeIni(text);
        EXPECT_EQ(TIniFile(iniPath()).ReadBool("Einstellungen", "tray", c.defaultValue), c.expected);
    }
}

// The order of the steps matters: outer blanks go first, then one matching pair of quotes, and the
// cut to 2047 characters comes last. A quoted value of 2046 y and one z takes 2049 characters in
// the file yet comes back whole; cutting before unquoting would lose the z and the closing quote.
TEST_F(IniFileTest, StringValueRules)
{
    struct StringCase {
        QByteArray stored;
        QString expected;
    };
    // The limit counts characters, not bytes: 3000 times ä is 6000 bytes of UTF-8 and is cut to
    // 2047 letters.
    const StringCase cases[] = {
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\t abc \t", "abc"},
        {"a b  c", "a b  c"},
        {"\"abc\"", "abc"},
        {"'abc'", "abc"},
        {"\" abc \"", " abc "},     // blanks inside the quotes stay
        {"\"\"abc\"\"", "\"abc\""}, // only one pair goes
        {"\"abc'", "\"abc'"},       // not a matching pair
        {"\"abc", "\"abc"},
        {"\"", "\""},
        {"''", ""},
        {"", ""},
        {"a=b=c", "a=b=c"},         // only the first '=' ends the key
        {"B\xC3\xBC" "ro", S("B\xC3\xBC" "ro")},
        {QByteArray(3000, 'x'), QString(2047, 'x')},
        {"\"" + QByteArray(2046, 'y') + "z\"", QString(2046, 'y') + "z"},
        {"\"" + QByteArray(2047, 'y') + "z\"", QString(2047, 'y')},
        {QByteArray(3000, 'x') + "   ", QString(2047, 'x')},
        {QByteArray("\xC3\xA4").repeated(3000), S("\xC3\xA4").repeated(2047)},
    };
    for (const StringCase &c : cases) {
        SCOPED_TRACE(c.stored.left(40).toStdString());
        const QByteArray text = "[snlist]\nnr1=" + c.stored + "\n";
        writeIni(text);
        EXPECT_EQ(TIniFile(iniPath()).ReadString("snlist", "nr1", "default"), c.expected);
        EXPECT_EQ(IniData(text).ReadString("snlist", "nr1", "default"), c.expected);
    }
    // An empty value and a missing key differ: the table's empty entry reads as an empty string,
    // whereas here the default comes back.
    writeIni("[snlist]\n");
    EXPECT_EQ(TIniFile(iniPath()).ReadString("snlist", "nr1", "default"), "default");
}

TEST_F(IniFileTest, NamesMatchInAnyLetterCaseAndTheFirstOfANameCounts)
{
    writeIni("Sn=5\n"                         // before any section: belongs to none
             "[EINSTELLUNGEN]\n"
             "SN=0\n"
             "  Ln = 1\n"
             "tray=1\n"
             "TRAY=0\n"                        // a later key of the same name is ignored
             "[\xC3\x84nderung]\n"
             "Gr\xC3\x96\xC3\x9F" "e=3\n"
             "[einstellungen]\n"               // a later section of the same name is ignored
             "sn=1\n"
             "other=4\n");
    // The defaults below are chosen to differ from the stored values, so a lookup that fails
    // cannot pass for one that succeeds.
    TIniFile ini(iniPath());
    EXPECT_FALSE(ini.ReadBool("Einstellungen", "sn", true));
    EXPECT_TRUE(ini.ReadBool("einstellungen", "LN", false));
    EXPECT_TRUE(ini.ReadBool("Einstellungen", "tray", false));
    // "other" stands just in the second section of that name. The two sections are not merged, so
    // the key counts as missing.
    EXPECT_EQ(ini.ReadInteger("Einstellungen", "other", -1), -1);
    // Letter case is folded beyond ASCII too: Ä matches ä in the section name and Ö matches ö in
    // the key.
    EXPECT_EQ(ini.ReadInteger(S("\xC3\xA4nderung"), S("gr\xC3\xB6\xC3\x9F" "e"), -1), 3);
    // An empty section name does not reach the keys that stand before the first header.
    EXPECT_EQ(ini.ReadInteger("", "sn", -1), -1);
}

TEST_F(IniFileTest, AZeroWidthNoBreakSpaceInsideTheTextIsACharacterNotAByteOrderMark)
{
    const QString zw = QString(QChar(0xFEFF));
    // Only the file's first three bytes are a byte-order mark; a U+FEFF (the same bytes)
    // at the start of a name or value is part of it, as anywhere else in the text.
    writeIni("\xEF\xBB\xBF[snlist]\n"
             "\xEF\xBB\xBFnr=5\n"
             "nr1=\xEF\xBB\xBF" "a\n");
    TIniFile ini(iniPath());
    // The stored key is U+FEFF followed by nr, so plain nr is missing. Dropping the mark from each
    // line would wrongly find 5 here.
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", -1), -1);
    EXPECT_EQ(ini.ReadInteger("snlist", zw + "NR", -1), 5);
    EXPECT_EQ(ini.ReadString("snlist", "nr1", ""), zw + "a");

    // "nr" is a new key beside the one with U+FEFF, and a value starting with it reads back whole.
    ini.WriteStrings({{"snlist", "nr", "2"}, {"snlist", "nr2", zw + "b"}});
    EXPECT_EQ(readIni(), "\xEF\xBB\xBF[snlist]\n"
                         "\xEF\xBB\xBFnr=5\n"
                         "nr1=\xEF\xBB\xBF" "a\n"
                         "nr=2\n"
                         "nr2=\xEF\xBB\xBF" "b\n");
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", -1), 2);
    EXPECT_EQ(ini.ReadInteger("snlist", zw + "nr", -1), 5);
    EXPECT_EQ(ini.ReadString("snlist", "nr2", ""), zw + "b");

    // The reverse: a key written with U+FEFF in front leaves "nr" alone.
    IniData data("[snlist]\nnr=1\n");
    // set changes the text held in memory and touches no file; text returns the result, which is
    // parsed afresh below to prove that both keys stay apart.
    data.set("snlist", zw + "nr", "7");
    EXPECT_EQ(data.text(), "[snlist]\nnr=1\n\xEF\xBB\xBFnr=7\n");
    EXPECT_EQ(IniData(data.text()).ReadInteger("snlist", "nr", -1), 1);
}

// ---------------------------------------------------------------- read-through, write-through

TEST_F(IniFileTest, EveryCallReadsAndWritesTheFileItself)
{
    // Two objects on one path stand for two parts of the program. Neither may keep old contents,
    // or the reader would miss the writer's changes and the writer would undo a hand edit.
    TIniFile writer(iniPath());
    TIniFile reader(iniPath());
    EXPECT_EQ(reader.ReadString("snlist", "nr1", "none"), "none");

    writer.WriteString("snlist", "nr1", "192.0.2.10");
    EXPECT_EQ(reader.ReadString("snlist", "nr1", ""), "192.0.2.10");
    EXPECT_EQ(TIniFile(iniPath()).ReadString("SNLIST", "NR1", ""), "192.0.2.10");

    // A hand edit between two reads of the same object is seen.
    writeBytes(iniPath(), "[snlist]\nnr1=192.0.2.99\n");
    EXPECT_EQ(reader.ReadString("snlist", "nr1", ""), "192.0.2.99");
    writer.WriteInteger("snlist", "nr", -5);
    writer.WriteBool("Einstellungen", "tray", true);
    writer.WriteBool("Einstellungen", "sn", false);
    // The hand-edited nr1 survives the writes after it. The new key nr joins its section, the
    // missing section is added at the end, and booleans are stored as 1 and 0.
    EXPECT_EQ(readIni(), "[snlist]\nnr1=192.0.2.99\nnr=-5\n[Einstellungen]\ntray=1\nsn=0\n");

    // A snapshot is one read: later changes show in the next one.
    const IniData before = reader.snapshot();
    writer.WriteString("snlist", "nr1", "later");
    EXPECT_EQ(before.ReadString("snlist", "nr1", ""), "192.0.2.99");
    EXPECT_EQ(reader.snapshot().ReadString("snlist", "nr1", ""), "later");
}

TEST_F(IniFileTest, SettingsFileLivesInTheConfigurationFolder)
{
    // Several levels of the path are missing, so the first write has to create the whole chain of
    // folders.
    setConfigDir(tmp() + "/not/yet/there");
    EXPECT_EQ(settingsFilePath(), tmp() + "/not/yet/there/quorvel.ini");
    EXPECT_FALSE(SettingsFile().ReadBool("Einstellungen", "tray", false));
    EXPECT_FALSE(QFileInfo::exists(tmp() + "/not")); // reading creates nothing
    SettingsFile().WriteBool("Einstellungen", "tray", true);
    EXPECT_EQ(readBytes(tmp() + "/not/yet/there/quorvel.ini"), "[Einstellungen]\ntray=1\n");

    const QByteArray oldHome = qgetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the path comes from HOME plus .config. The fixture restores just
    // XDG_CONFIG_HOME, so HOME is put back here as soon as the path has been worked out.
    qputenv("HOME", QFile::encodeName(tmp() + "/home"));
    const QString path = settingsFilePath();
    qputenv("HOME", oldHome);
    EXPECT_EQ(path, tmp() + "/home/.config/quorvel.ini");
}

// ---------------------------------------------------------------- what a write keeps

TEST_F(IniFileTest, WritesKeepEverythingElseByteForByte)
{
    struct Write {
        const char *section;
        const char *key;
        const char *value;
    };
    struct WriteCase {
        const char *name;
        // A null array means that no file exists before the write; the loop tells this apart with
        // isNull.
        QByteArray before;
        std::vector<Write> writes;
        QByteArray after;
    };
    // Replacing a value changes what follows the '=' up to the line ending and nothing in front of
    // it: "  sn = 0 \t" becomes "  sn =1", keeping the indent and the blank before the sign. A new
    // key goes after the last non-blank line of its section, so the blank lines that separate
    // sections stay below it.
    const WriteCase cases[] = {
        {"missing file", QByteArray(), {{"Einstellungen", "sn", "1"}, {"Einstellungen", "ln", "0"}},
         "[Einstellungen]\nsn=1\nln=0\n"},
        {"replace in place, comments and odd spacing kept",
         "; Quorvel\n\n[Einstellungen]\n  sn = 0 \t\n# note\ntray=1\n\n[snlist]\nnr=2\n",
         {{"Einstellungen", "sn", "1"}},
         "; Quorvel\n\n[Einstellungen]\n  sn =1\n# note\ntray=1\n\n[snlist]\nnr=2\n"},
        {"new key after the last non-blank line of its section",
         "[Einstellungen]\nsn=1\n; end of options\n\n\n[snlist]\nnr=0\n",
         {{"Einstellungen", "tray", "1"}},
         "[Einstellungen]\nsn=1\n; end of options\ntray=1\n\n\n[snlist]\nnr=0\n"},
        {"new section at the end, last line without line ending", "[a]\nx=1",
         {{"b", "y", "2"}, {"a", "z", "3"}, {"b", "w", "4"}}, "[a]\nx=1\nz=3\n[b]\ny=2\nw=4\n"},
        {"header alone at the end", "[a]", {{"a", "x", "1"}}, "[a]\nx=1\n"},
        {"CRLF kept and used for new lines", "[a]\r\nx=1\r\n\r\n[c]\r\nq=0\r\n",
         {{"a", "x", "5"}, {"a", "y", "2"}, {"b", "z", "3"}},
         "[a]\r\nx=5\r\ny=2\r\n\r\n[c]\r\nq=0\r\n[b]\r\nz=3\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[a]\nx=1\n", {{"a", "x", "2"}}, "\xEF\xBB\xBF[a]\nx=2\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF", {{"a", "x", "1"}}, "\xEF\xBB\xBF[a]\nx=1\n"},
        {"first of duplicate sections", "[a]\nx=1\n[b]\n[A]\nx=9\ny=8\n", {{"a", "y", "5"}, {"a", "x", "6"}},
         "[a]\nx=6\ny=5\n[b]\n[A]\nx=9\ny=8\n"},
        {"first of duplicate keys", "[a]\nx=1\nX=2\n", {{"A", "x", "3"}}, "[a]\nx=3\nX=2\n"},
        {"keys before any section and comments are no keys", "x=1\n[a]\n;x=2\n#x=3\nx\n",
         {{"a", "x", "4"}}, "x=1\n[a]\n;x=2\n#x=3\nx\nx=4\n"},
        {"names in other letter case keep their spelling", "[EINSTELLUNGEN]\nSN=0\n",
         {{"Einstellungen", "sn", "1"}}, "[EINSTELLUNGEN]\nSN=1\n"},
        {"value written as passed", "[a]\nx=1\n", {{"a", "x", "  \"q\" "}, {"a", "y", ""}},
         "[a]\nx=  \"q\" \ny=\n"},
        {"same key twice in one write", "[a]\n", {{"a", "x", "1"}, {"A", "X", "2"}}, "[a]\nx=2\n"},
        {"binary bytes around kept",
         BYTES("\x01\xFF\x00garbage\x00\n[a]\nx=1\n\xFE\x00\n"),
         {{"a", "x", "2"}},
         BYTES("\x01\xFF\x00garbage\x00\n[a]\nx=2\n\xFE\x00\n")},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case leaves its file behind, and a case that starts without a file would
        // otherwise begin with that text.
        QFile::remove(iniPath());
        if (!c.before.isNull())
            writeIni(c.before);
        std::vector<TIniFile::Entry> all;
        for (const Write &w : c.writes) {
            all.push_back({w.section, w.key, w.value});
            // A new object per value makes each write read the result of the one before, so these
            // are separate replacements of the file.
            TIniFile(iniPath()).WriteString(w.section, w.key, w.value);
        }
        EXPECT_EQ(readIni(), c.after);

        // The same values as one replacement give the same text.
        QFile::remove(iniPath());
        if (!c.before.isNull())
            writeIni(c.before);
        // In a batch the later entries must see the earlier ones. With x=1 followed by X=2 the
        // second finds the key that the first has just added, which leaves the single line x=2.
        TIniFile(iniPath()).WriteStrings(all);
        EXPECT_EQ(readIni(), c.after);
    }
}

TEST_F(IniFileTest, WriteReplacesTheFileAtomically)
{
    writeIni("[a]\nx=1\n");
    // A hard link still shows the old text after the write: the file was replaced
    // by a new one, not rewritten where a crash could leave it half done.
    const QString oldLink = tmp() + "/old.ini";
    // The link gives the old inode a second name, so its contents stay readable after quorvel.ini
    // points to a new file. It lies outside the configuration folder and so does not appear in the
    // listing below.
    ASSERT_EQ(::link(QFile::encodeName(iniPath()).constData(), QFile::encodeName(oldLink).constData()), 0);
    const ino_t before = inodeOf(iniPath());

    // A temporary file left over from a crash breaks nothing.
    const QString leftover = configDir() + "/quorvel.ini.Ab12Cd";
    // The leftover holds a cut-off value, so a read or write that picked it up would show in the
    // result. It must not be cleaned away either.
    writeBytes(leftover, "[a]\nx=half");

    TIniFile(iniPath()).WriteString("a", "x", "2");
    EXPECT_EQ(readIni(), "[a]\nx=2\n");
    EXPECT_EQ(readBytes(oldLink), "[a]\nx=1\n");
    EXPECT_NE(inodeOf(iniPath()), before);
    EXPECT_EQ(TIniFile(iniPath()).ReadInteger("a", "x", 0), 2);
    EXPECT_EQ(readBytes(leftover), "[a]\nx=half");
    // No temporary file of this write stays behind.
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"quorvel.ini", "quorvel.ini.Ab12Cd"}));
}

TEST_F(IniFileTest, WritingWhatTheFileHoldsLeavesItAlone)
{
    const QByteArray text = "; mine\r\n[Einstellungen]\r\nsn=1\r\nln=0\r\n";
    writeIni(text);
    // The inode is the evidence here, since a needless rewrite with equal text could not be seen
    // from the bytes.
    const ino_t before = inodeOf(iniPath());
    // The second entry names section and key in another letter case. The match ignores case and
    // the value is equal, so nothing is left to write.
    TIniFile(iniPath()).WriteStrings({{"Einstellungen", "sn", "1"}, {"einstellungen", "LN", "0"}});
    EXPECT_EQ(inodeOf(iniPath()), before) << "the file was replaced by the same text";
    EXPECT_EQ(readIni(), text);
    // One value that differs: the file is written as always.
    TIniFile(iniPath()).WriteStrings({{"Einstellungen", "sn", "1"}, {"Einstellungen", "ln", "1"}});
    EXPECT_NE(inodeOf(iniPath()), before);
    EXPECT_EQ(readIni(), "; mine\r\n[Einstellungen]\r\nsn=1\r\nln=1\r\n");
}

// ---------------------------------------------------------------- refused writes

TEST_F(IniFileTest, RefusedWriteRaisesTheErrorAndChangesNothing)
{
    // A file stands where the configuration folder would have to be created.
    writeBytes(tmp() + "/blocker", "not a folder");
    // The parent of the new folder is a regular file, so creating the folder fails whatever rights
    // the user has, root included.
    setConfigDir(tmp() + "/blocker/config");
    {
        SettingsFile ini;
        // Catching by hand instead of using EXPECT_THROW lets the test look at the message; the
        // failure after the call covers a write that returns normally.
        try {
            ini.WriteBool("Einstellungen", "tray", true);
            ADD_FAILURE() << "write was not refused";
        } catch (const QuorvelError &e) {
            EXPECT_EQ(e.message(), kNotWritable);
        }
        // The refused value must not linger in the object: reading through the same one still
        // gives the default.
        EXPECT_FALSE(ini.ReadBool("Einstellungen", "tray", false));
    }
    EXPECT_EQ(readBytes(tmp() + "/blocker"), "not a folder");

    // A folder where the file should be: unreadable as settings, never overwritten.
    setConfigDir(tmp() + "/config");
    // This creates a folder with the name of the settings file. A read treats it like a missing
    // file and returns the default, while a write has to throw.
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    writeBytes(iniPath() + "/inside", "kept");
    EXPECT_THROW(SettingsFile().WriteString("snlist", "nr", "1"), QuorvelError);
    EXPECT_EQ(SettingsFile().ReadInteger("snlist", "nr", 7), 7);
    EXPECT_EQ(readBytes(iniPath() + "/inside"), "kept");

    // The next object on a writable place works as always.
    setConfigDir(tmp() + "/fine");
    SettingsFile().WriteBool("Einstellungen", "tray", true);
    EXPECT_TRUE(SettingsFile().ReadBool("Einstellungen", "tray", false));
}

TEST_F(IniFileTest, WriteIntoReadOnlyFolderIsRefusedAndLeavesTheFile)
{
    const QByteArray text = "; mine\r\n[snlist]\r\nnr=1\r\nnr1=a\r\n";
    writeIni(text);
    // The destructor unmounts at the end of the test body, before the fixture's temporary folder
    // is deleted; a folder still read-only could not be emptied.
    Mount ro;
    // The file has to be written before this point, because the folder takes no changes once it is
    // mounted read-only.
    if (!Mount::readOnly(ro, configDir()))
        GTEST_SKIP() << "needs a private mount namespace (run through ctest)";
    TIniFile ini(iniPath());
    try {
        // One entry changes an existing key and the other adds a new one. The byte comparison
        // below shows that neither got through.
        ini.WriteStrings({{"snlist", "nr", "2"}, {"snlist", "nr2", "b"}});
        ADD_FAILURE() << "write was not refused";
    } catch (const QuorvelError &e) {
        EXPECT_EQ(e.message(), kNotWritable);
    }
    // The mount is still read-only here, so the file is compared in the state the failed write
    // left it in.
    EXPECT_EQ(readIni(), text);
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", 0), 1);
}

TEST_F(IniFileTest, WriteOnAFullDiskIsRefusedAndLeavesTheFile)
{
    // The mount point must exist first, and the file is written after mounting, since a tmpfs
    // hides what lay in the folder before.
    ASSERT_TRUE(QDir().mkpath(configDir()));
    Mount disk;
    if (!Mount::smallDisk(disk, configDir(), 100))
        GTEST_SKIP() << "needs a private mount namespace (run through ctest)";
    // The sizes are chosen so that either version fits alone but not both together. The old text
    // takes about 40 KiB and the new one about 80 KiB, which makes 120 KiB on a disk of 100 KiB.
    // The small write at the end needs two copies of about 40 KiB and fits.
    const QByteArray text = "[snlist]\nnr=1\nnr1=" + QByteArray(40 * 1024, 'a') + "\n";
    writeIni(text);
    // The new text does not fit beside the old one.
    EXPECT_THROW(TIniFile(iniPath()).WriteString("snlist", "nr2", QString(40 * 1024, 'b')), QuorvelError);
    EXPECT_EQ(readIni(), text);
    // The half-written temporary file has to be removed after the failure, or it would go on
    // filling the disk and the next write would fail as well.
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files | QDir::Hidden), QStringList("quorvel.ini"));
    // A small write still fits.
    TIniFile(iniPath()).WriteString("snlist", "nr", "0");
    EXPECT_EQ(TIniFile(iniPath()).ReadInteger("snlist", "nr", -1), 0);
}

// ---------------------------------------------------------------- damaged files

TEST_F(IniFileTest, DamagedFilesAreReadWithoutHarm)
{
    // A fixed seed gives the same garbage on each run, so a failure can be repeated.
    QRandomGenerator rng(20240229);
    QByteArray garbage(1 << 20, Qt::Uninitialized);
    for (char &c : garbage)
        c = char(rng.bounded(256));
    const QByteArray big(10 * 1024 * 1024, 'x');

    struct DamageCase {
        const char *name;
        QByteArray text;
        int expectedCount;    // snlist/nr
        QString expectedFirst; // snlist/nr1
    };
    // A line ends at a line feed alone. With a lone CR the first line is "[snlist]\rnr=4", which
    // still opens the section but swallows nr, so the count is 0, while the CR after z is trimmed
    // as a blank. In the case with duplicate sections nr stands just in the later ones and gives 0
    // too.
    const DamageCase cases[] = {
        {"binary garbage before", garbage + "\n[snlist]\nnr=2\nnr1=ok\n", 2, "ok"},
        {"binary garbage after", "[snlist]\nnr=2\nnr1=ok\n" + garbage, 2, "ok"},
        {"NUL bytes in names and values", BYTES("[sn\0list]\n[snlist]\nn\0r=5\nnr=3\nnr1=a\0b\n"), 3,
         QString::fromUtf8("a\0b", 3)},
        {"10 MB value", "[snlist]\nnr1=" + big + "\nnr=4\n", 4, QString(2047, 'x')},
        {"10 MB line without =", "[snlist]\n" + big + "\nnr=4\nnr1=z\n", 4, "z"},
        {"10 MB key", "[snlist]\n" + big + "=1\nnr=4\nnr1=z\n", 4, "z"},
        {"10 MB section name", "[" + big + "]\nnr=9\n[snlist]\nnr=4\nnr1=z\n", 4, "z"},
        {"CRLF", "[snlist]\r\nnr=4\r\nnr1=z \r\n", 4, "z"},
        {"lone CR", "[snlist]\rnr=4\nnr1=z\r", 0, "z"},
        {"byte-order mark", "\xEF\xBB\xBF[snlist]\nnr=4\nnr1=z", 4, "z"},
        {"lines without =", "[snlist]\nnr\nnr1\n=4\nnr=4\nnr1=z\n", 4, "z"},
        {"duplicate sections", "[snlist]\nnr1=z\n[lnlist]\nnr=1\n[SnList]\nnr=9\nnr1=y\n[snlist]\nnr=4\n", 0, "z"},
        {"keys before any section", "nr=9\nnr1=y\n[snlist]\nnr=4\nnr1=z\n", 4, "z"},
        {"unclosed header", "[snlist\nnr=4\nnr1=z\n", 4, "z"},
        {"empty", QByteArray(), 0, ""},
        {"only garbage", garbage, 0, ""},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.text);
        TIniFile ini(iniPath());
        EXPECT_EQ(ini.ReadInteger("snlist", "nr", 0), c.expectedCount);
        EXPECT_EQ(ini.ReadString("snlist", "nr1", ""), c.expectedFirst);
        // A write into it keeps the damage as it was and adds what was asked.
        ini.WriteBool("Einstellungen", "tray", true);
        EXPECT_TRUE(ini.ReadBool("Einstellungen", "tray", false));
        const QByteArray after = readIni();
        EXPECT_TRUE(after.startsWith(c.text)) << "bytes of the old text lost";
        QByteArray added = after.mid(c.text.size());
        // New lines take over the line ending of the file, so CRs are dropped before comparing.
        // The second accepted form starts with a line feed, needed when the old text did not end
        // its last line.
        added.replace("\r", "");
        EXPECT_TRUE(added == "[Einstellungen]\ntray=1\n" || added == "\n[Einstellungen]\ntray=1\n")
            << added.toStdString();
    }
}

TEST(IniDataTest, CopiesAndMovesKeepTheirOwnTextAndEdits)
{
    // Both outlive the inner block. The checks run after the original is destroyed, so a copy or
    // move that still pointed into its text or index would be caught.
    IniData copy;
    IniData moved;
    {
        IniData original(QByteArray("[snlist]\nnr=2\nnr1=a\n[lnlist]\nNR=1\n"));
        EXPECT_EQ(original.ReadInteger("snlist", "nr", 0), 2); // the section's keys are indexed now
        // The copy is taken before the edit and the move after it, so the copy must keep a while
        // the moved object has b.
        copy = original;
        original.set("snlist", "nr1", "b");
        moved = std::move(original);
    }
    EXPECT_EQ(copy.ReadString("snlist", "nr1", ""), "a");
    EXPECT_EQ(copy.ReadInteger("lnlist", "nr", 0), 1);
    EXPECT_EQ(copy.text(), "[snlist]\nnr=2\nnr1=a\n[lnlist]\nNR=1\n");
    EXPECT_EQ(moved.ReadString("snlist", "nr1", ""), "b");
    EXPECT_EQ(moved.ReadInteger("LNLIST", "nr", 0), 1);
    EXPECT_EQ(moved.text(), "[snlist]\nnr=2\nnr1=b\n[lnlist]\nNR=1\n");
}

// The work this thread has done so far: on a busy machine the wall time is mostly
// the wait for a processor, which says nothing about how the parse grows.
long long threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds are widened before the multiplication, and the nanoseconds are cut to whole
    // milliseconds: 2 s and 345678901 ns give 2345.
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST(IniDataTest, FiftyMegabytesParseQuickly)
{
    // Many short lines, many sections and one huge section: every lookup stays linear.
    QByteArray text;
    text.reserve(52 * 1024 * 1024);
    // The first 10 MiB consist of tiny sections with one key each, which strains the search for
    // sections; the single section after them strains the search for keys.
    for (int i = 0; text.size() < 10 * 1024 * 1024; ++i)
        text += "[s" + QByteArray::number(i) + "]\nk=v\n";
    text += "[snlist]\n";
    for (int i = 0; text.size() < 50 * 1024 * 1024; ++i)
        text += "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\n";
    text += "nr=3\nnr1=first\n";

    // The clock starts after the text has been built, so the measurement covers the parse, the
    // lookups, the copy and the edits.
    const long long cpuStart = threadCpuMs();
    IniData ini(text);
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", 0), 3);
    EXPECT_EQ(ini.ReadString("SNLIST", "nr1", ""), "first");
    EXPECT_EQ(ini.ReadString("snlist", "key1000", ""), "value 1000");
    EXPECT_EQ(ini.ReadString("s77", "k", ""), "v");
    EXPECT_EQ(ini.ReadString("missing", "k", "none"), "none");
    // Apart from nr1 these keys do not exist. Scanning the huge section anew for each of them
    // would mean ten thousand passes over some 40 MiB.
    for (int i = 0; i < 10000; ++i)
        ini.ReadString("snlist", "nr" + QString::number(i), "");
    ini.ReadString("lnlist", "nr1", "");
    IniData edited = ini;
    edited.set("snlist", "nr", "4");
    edited.set("lnlist", "nr", "1");
    const QByteArray out = edited.text();
    // Changing 3 to 4 keeps the length. The new section adds 9 bytes for "[lnlist]" with its line
    // feed and 5 for "nr=1" with its own, 14 together.
    EXPECT_EQ(out.size(), text.size() + 14);
    EXPECT_TRUE(out.endsWith("nr1=first\n[lnlist]\nnr=1\n"));
    const long long cpuMs = threadCpuMs() - cpuStart;
    EXPECT_LT(cpuMs, 20000) << "a loose bound: a quadratic parse would take minutes";
    // The measured time goes into the test report, so a slowdown can be followed long before the
    // bound is reached.
    RecordProperty("parse_cpu_ms", int(cpuMs));
}

} // namespace

// ---------------------------------------------------------------- round trip

namespace {

// A value set, written and read back comes back as it was, or the write is refused and
// the file stays as it was: a value can never put a line of its own into the file.
struct RoundTripCase {
    const char *name;
    QString section;
    QString key;
    QString value;
    // True means that WriteStrings must throw and leave the file's bytes unchanged.
    bool refused;
    // GoogleTest finds this overload by argument lookup and prints the case name in place of a raw
    // dump of the object.
    friend void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }
};

class IniRoundTrip : public ConfigDirTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(IniRoundTrip, ReadsBackTheSameValueOrRefusesIt)
{
    const RoundTripCase &c = GetParam();
    const QByteArray before = "[snlist]\nnr=2\nnr1=first\nnr2=second\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
    writeBytes(iniPath(), before);
    SettingsFile ini;
    bool refused = false;
    try {
        // The harmless first entry shows that a batch is one unit: if the second entry is refused,
        // nr must stay 2 and not become 3.
        ini.WriteStrings({{"snlist", "nr", "3"}, {c.section, c.key, c.value}});
    } catch (const QuorvelError &e) {
        refused = true;
        EXPECT_TRUE(e.message().contains(QStringLiteral("quorvel.ini"))) << e.message().toStdString();
    }
    EXPECT_EQ(refused, c.refused);
    if (c.refused) {
        EXPECT_EQ(readBytes(iniPath()), before); // all or nothing
        return;
    }
    // No case uses "missing" as its value, so a lost entry cannot look like a correct one.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "missing"), c.value);
    // The entries around it are read as before.
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", 0), 3);
    EXPECT_EQ(ini.ReadString("snlist", "nr1", ""), "first");
    EXPECT_EQ(ini.ReadString("snlist", "nr2", ""), "second");
}

// What decides is whether the text could change the structure of the file. A line feed would start
// a new line, and a '=' in a key would move the split: key nr2=x with value y would read back as
// nr2 with x=y. A bracket or a comment sign inside a value is harmless, because it follows "nr3="
// and does not begin the line.
INSTANTIATE_TEST_SUITE_P(
    Values, IniRoundTrip,
    ::testing::Values(
        RoundTripCase{"Plain", "snlist", "nr3", "pool.example", false},
        RoundTripCase{"Umlauts", "lnlist", "nr1", S("Büro-PC"), false},
        RoundTripCase{"InnerBlanksAndEquals", "snlist", "nr3", "a b=c d", false},
        RoundTripCase{"SectionLikeText", "snlist", "nr3", "[Einstellungen]", false},
        RoundTripCase{"CommentSigns", "snlist", "nr3", ";#x", false},
        RoundTripCase{"LineSeparatorsOfUnicode", "snlist", "nr3", S("a\u2028b\u2029c\u0085d"), false},
        RoundTripCase{"NewKeyInNewSection", "Neu", "key", "v", false},
        RoundTripCase{"LineFeed", "snlist", "nr3", "evil.example\nnr2=injected", true},
        RoundTripCase{"LoneCarriageReturnStaysInItsLine", "snlist", "nr3", "evil.example\rnr2=injected", false},
        RoundTripCase{"CrLfAndSection", "snlist", "nr3", "x\r\n[snlist]\r\nnr=99", true},
        RoundTripCase{"TrailingLineFeed", "snlist", "nr3", "x\n", true},
        RoundTripCase{"LineBreakInKey", "snlist", "nr3\nnr2", "x", true},
        RoundTripCase{"EqualsInKey", "snlist", "nr2=x", "y", true},
        RoundTripCase{"LineBreakInSection", "a\n[b", "k", "v", true},
        RoundTripCase{"BracketInSection", "a]b", "k", "v", true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
