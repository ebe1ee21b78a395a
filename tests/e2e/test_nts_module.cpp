// The NTS client is a module that the program opens at the first update from an nts://
// entry. A start that asks a plain server loads no GnuTLS; a module that is missing or
// broken fails the nts:// entry with a message saying so, and nothing else.
// Each test runs a copy of the build's program folder: the program and its module.
#include "support/ProgramRun.h"
#include "support/Chrony.h"
#include "support/ForeignOwned.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

std::string said(const RunResult &r)
{
    return "exit " + std::to_string(r.exitCode) + (r.endedByItself ? "" : " (killed)") + ", stderr:\n"
        + r.standardError.toStdString();
}

class NtsModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
        ASSERT_TRUE(folder.isValid() && quorvel.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_PROGRAM), program()));
        quorvel.program = program();
    }
    QString program() const { return folder.filePath(QStringLiteral("quorvel")); }
    QString module() const { return folder.filePath(QStringLiteral("quorvel-nts.so")); }
    void putModule() const { ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_NTS_MODULE), module())); }

    RunResult update(const QString &entry)
    {
        quorvel.writeIni(("[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=" + entry + "\n").toUtf8());
        return quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    }
    // A plain server on 127.0.0.1 sets the clock whatever became of the module.
    void plainUpdateWorks()
    {
        Chrony chrony;
        ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
        const RunResult r = update(QStringLiteral("127.0.0.1"));
        EXPECT_EQ(r.exitCode, 0) << said(r);
        EXPECT_EQ(quorvel.clockCalls().size(), 1u) << said(r);
    }

    QTemporaryDir folder;
    ProgramRun quorvel;
};

// The libraries GnuTLS brings along, as the dynamic loader names them.
const char *const kTlsLibraries[] = {"libgnutls.so", "libp11-kit.so", "libnettle.so", "libhogweed.so",
                                     "libgmp.so",    "libidn2.so",    "libunistring.so", "libtasn1.so"};

// The module is loaded through the descriptor it was checked on, which the loader names.
const QRegularExpression kModuleOpened(QStringLiteral("file=/proc/self/fd/[0-9]+ \\[0\\];  dynamically loaded by "));

// What the dynamic loader opened in every process of a run (LD_DEBUG=files, one file per process).
QString loadedFiles(const QString &folder)
{
    QString text;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

TEST_F(NtsModule, GnuTlsLoadsOnlyForAnNtsEntry)
{
    putModule();
    QTemporaryDir plainLog, ntsLog;
    ASSERT_TRUE(plainLog.isValid() && ntsLog.isValid());
    quorvel.extraEnvironment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));

    quorvel.extraEnvironment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), plainLog.filePath(QStringLiteral("ld")));
    plainUpdateWorks();
    const QString plain = loadedFiles(plainLog.path());
    ASSERT_TRUE(plain.contains(QStringLiteral("libQt6Core.so"))) << "no loader log: " << plain.toStdString();
    for (const char *library : kTlsLibraries)
        EXPECT_FALSE(plain.contains(QLatin1String(library))) << library << " loaded for a plain server";
    EXPECT_FALSE(plain.contains(kModuleOpened)) << plain.toStdString();

    // Nothing listens on 127.0.0.1:4460: the module runs, and fails the key exchange.
    quorvel.extraEnvironment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), ntsLog.filePath(QStringLiteral("ld")));
    const RunResult r = update(QStringLiteral("nts://127.0.0.1"));
    EXPECT_EQ(r.exitCode, 1) << said(r);
    EXPECT_TRUE(r.standardError.contains(QStringLiteral("NTS-Schlüsselaustausch abgewiesen"))) << said(r);
    const QString nts = loadedFiles(ntsLog.path());
    EXPECT_TRUE(nts.contains(kModuleOpened)) << nts.toStdString();
    EXPECT_TRUE(nts.contains(QRegularExpression(QStringLiteral("file=libgnutls\\.so[.0-9]* \\[0\\];  needed by /proc/self/fd/"))))
        << "GnuTLS comes with the module: " << nts.toStdString();
}

struct ModuleCase {
    const char *name;
    std::function<bool(const QString &module)> make; // leaves the module folder as the case needs
    const char *says;
};
void PrintTo(const ModuleCase &c, std::ostream *os) { *os << c.name; }

class UnusableModule : public NtsModule, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(UnusableModule, FailsOnlyTheNtsEntryWithItsMessage)
{
    const ModuleCase &c = GetParam();
    ASSERT_TRUE(c.make(module()));
    const RunResult r = update(QStringLiteral("nts://127.0.0.1"));
    ASSERT_TRUE(r.endedByItself) << said(r);
    EXPECT_EQ(r.exitCode, 1) << said(r);
    EXPECT_TRUE(r.standardError.startsWith(QStringLiteral("quorvel: Der Server nts://127.0.0.1 kann nicht über NTS "
                                                          "abgefragt werden: Das NTS-Modul")))
        << said(r);
    EXPECT_TRUE(r.standardError.contains(QString::fromUtf8(c.says))) << said(r);
    EXPECT_TRUE(r.standardError.contains(module())) << "the message names the module's path: " << said(r);
    EXPECT_TRUE(r.standardError.contains(QStringLiteral("Quorvel neu"))) << said(r);
    EXPECT_TRUE(quorvel.clockCalls().empty());
    plainUpdateWorks();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The module of this build with its version changed in place: the table of another build.
bool otherBuild(const QString &path)
{
    QFile original(QStringLiteral(QUORVEL_NTS_MODULE));
    if (!original.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = original.readAll();
    const QByteArray version = QByteArrayLiteral(QUORVEL_VERSION) + '\0';
    QByteArray other = version;
    other[other.size() - 2] = other[other.size() - 2] == '9' ? '8' : '9';
    if (!bytes.contains(version))
        return false;
    return write(path, bytes.replace(version, other));
}

// The module of this build, with other permission bits.
bool withMode(const QString &path, QFile::Permissions permissions)
{
    return QFile::copy(QStringLiteral(QUORVEL_NTS_MODULE), path) && QFile::setPermissions(path, permissions);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, UnusableModule,
    ::testing::Values(
        ModuleCase{"Missing", [](const QString &) { return true; }, "Das NTS-Modul von Quorvel fehlt"},
        ModuleCase{"NotALibrary", [](const QString &m) { return write(m, "not a library\n"); }, "ist beschädigt"},
        ModuleCase{"CutShort",
                   [](const QString &m) {
                       QFile original(QStringLiteral(QUORVEL_NTS_MODULE));
                       return original.open(QIODevice::ReadOnly) && write(m, original.read(4096));
                   },
                   "ist beschädigt"},
        ModuleCase{"ALibraryWithoutTheClient",
                   [](const QString &m) { return QFile::copy(QStringLiteral(QUORVEL_CLOCK_RECORDER), m); },
                   "ist beschädigt"},
        ModuleCase{"OfAnotherBuild", otherBuild, "gehört zu einer anderen Version von Quorvel"},
        // Opening it must not wait for a writer that never comes.
        ModuleCase{"AFifo", [](const QString &m) { return ::mkfifo(QFile::encodeName(m).constData(), 0644) == 0; },
                   "no regular file"},
        // Code that others may change is never run, whoever changed it.
        ModuleCase{"WritableByItsGroup",
                   [](const QString &m) {
                       return withMode(m, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                              | QFile::ReadOther);
                   },
                   "dürfen außer seinem Eigentümer auch andere Benutzer verändern (Rechte 0664)"},
        ModuleCase{"WritableByEveryone",
                   [](const QString &m) {
                       return withMode(m, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
                   },
                   "dürfen außer seinem Eigentümer auch andere Benutzer verändern (Rechte 0757)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Who owns the program and its module. In the sandbox every file the test makes is its
// own (root there); another owner is shown through an idmapped mount.
struct OwnerCase {
    const char *name;
    bool foreignProgram;
    bool foreignModule;
    bool loads;
};
void PrintTo(const OwnerCase &c, std::ostream *os) { *os << c.name; }

class ModuleOwner : public NtsModule, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(ModuleOwner, OnlyRootOrTheProgramsOwnerMayOwnTheModule)
{
    const OwnerCase &c = GetParam();
    putModule();
    std::vector<std::unique_ptr<ForeignOwnedFile>> foreign;
    for (const auto &[wanted, path] : {std::pair{c.foreignProgram, program()}, std::pair{c.foreignModule, module()}}) {
        if (!wanted)
            continue;
        foreign.push_back(std::make_unique<ForeignOwnedFile>(path));
        if (foreign.back()->unsupported())
            GTEST_SKIP() << "no idmapped mounts here: " << foreign.back()->errorString().toStdString();
        ASSERT_TRUE(foreign.back()->isValid()) << foreign.back()->errorString().toStdString();
    }
    const QFileInfo programFile(program()), moduleFile(module());
    ASSERT_EQ(programFile.ownerId() != 0, c.foreignProgram);
    ASSERT_EQ(moduleFile.ownerId() != 0, c.foreignModule);

    const RunResult r = update(QStringLiteral("nts://127.0.0.1"));
    ASSERT_TRUE(r.endedByItself) << said(r);
    EXPECT_EQ(r.exitCode, 1) << said(r);
    EXPECT_TRUE(quorvel.clockCalls().empty());
    if (c.loads) {
        // Nothing listens on 127.0.0.1:4460: the module ran, and failed the key exchange.
        EXPECT_TRUE(r.standardError.contains(QStringLiteral("NTS-Schlüsselaustausch abgewiesen"))) << said(r);
        return;
    }
    EXPECT_EQ(r.standardError,
              QStringLiteral("quorvel: Der Server nts://127.0.0.1 kann nicht über NTS abgefragt werden: Das NTS-Modul "
                             "von Quorvel (%1) gehört dem Benutzer mit der Nummer %2, weder root noch dem Eigentümer "
                             "des Programms (Nummer %3); Quorvel lädt es deshalb nicht. Bitte installieren Sie Quorvel "
                             "neu. Server ohne \"nts://\" sind davon nicht betroffen.\n")
                  .arg(module(), QString::number(moduleFile.ownerId()), QString::number(programFile.ownerId())))
        << said(r);
    plainUpdateWorks();
}

INSTANTIATE_TEST_SUITE_P(Owners, ModuleOwner,
                         ::testing::Values(OwnerCase{"ModuleOfAnotherUser", false, true, false},
                                           OwnerCase{"ProgramAndModuleOfOneOtherUser", true, true, true},
                                           OwnerCase{"ModuleOfRootProgramOfAnotherUser", true, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
