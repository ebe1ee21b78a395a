// Every input of the fuzz corpus (the seeds and each crash the fuzzers found) run
// through the same checks as the fuzzers, in the ordinary test build.
#include "FuzzChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <string>

namespace {

struct CheckFailed {
    std::string what;
};

void runFile(void (*check)(const uint8_t *, size_t), const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = f.readAll();
    try {
        check(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    } catch (const CheckFailed &e) {
        ADD_FAILURE() << QFileInfo(path).fileName().toStdString() << ": " << e.what;
    }
}

struct Target {
    const char *corpus;
    void (*check)(const uint8_t *, size_t);
};

void PrintTo(const Target &t, std::ostream *os) { *os << t.corpus; }

class Corpus : public ::testing::TestWithParam<Target> {};

TEST_P(Corpus, EveryInputPassesTheChecks)
{
    const QDir dir(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/fuzz/corpus/") + QLatin1String(GetParam().corpus));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString &name : files)
        runFile(GetParam().check, dir.filePath(name));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Corpus,
                         ::testing::Values(Target{"ini", checkIniData}, Target{"lists", checkLists},
                                           Target{"sntp", checkSntpReplies}, Target{"ntske", checkNtsKeRecords},
                                           Target{"ntsreply", checkNtsReply}),
                         [](const auto &info) { return std::string(info.param.corpus); });

} // namespace

void fuzzFailed(const char *what, const char *file, int line)
{
    throw CheckFailed{std::string(file) + ":" + std::to_string(line) + ": " + what};
}
