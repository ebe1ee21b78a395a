// The built program, unattended and without a display, against a loopback NTP server:
// a huge settings file or an absurd list count must not slow the start or eat memory,
// and a whole run leaks nothing.
#include "RunProgram.h"
#include "support/FakeNtpServer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>
#include <iostream>

namespace {

#ifdef QUORVEL_SANITIZED
constexpr int kSlowdown = 5; // the sanitizers' cost
#else
constexpr int kSlowdown = 1;
#endif

class ProgramRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(configDir()));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("run"))));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString configDir() const { return m_dir.filePath(QStringLiteral("config")); }
    QString iniPath() const { return configDir() + QStringLiteral("/quorvel.ini"); }
    void writeIni(const QByteArray &text)
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    }
    QByteArray readIni() const
    {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // No display: the program runs offscreen and prints its messages.
    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> env{
            {"PATH", "/usr/bin:/bin"},
            {"HOME", m_dir.path().toStdString()},
            {"XDG_CONFIG_HOME", configDir().toStdString()},
            {"XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("run")).toStdString()},
            {"LC_ALL", "C.UTF-8"},
        };
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char *v = std::getenv(name))
                env[name] = v;
        }
#ifdef QUORVEL_CLOCK_RECORDER
        env["LD_PRELOAD"] = QUORVEL_CLOCK_RECORDER;
        env["QUORVEL_CLOCK_RECORD"] = m_dir.filePath(QStringLiteral("clock")).toStdString();
#endif
        return env;
    }
    // The exit status of an update that reached the server: 0 when the clock call is
    // recorded, 1 when the kernel of the sandbox refuses it.
    static int updateStatus()
    {
#ifdef QUORVEL_CLOCK_RECORDER
        return 0;
#else
        return 1;
#endif
    }

    Measured runUnattended(const std::map<std::string, std::string> &env, QStringList prefix = {},
                           int timeoutMs = 60000)
    {
        prefix << QStringLiteral(QUORVEL_PROGRAM) << QStringLiteral("/a") << QStringLiteral("/s");
        return runMeasured(prefix, env, timeoutMs);
    }

    FakeNtpServer server{123};
    QTemporaryDir m_dir;
};

std::string describe(const Measured &m)
{
    return "exit " + std::to_string(m.exitCode) + (m.endedByItself ? "" : " (killed)") + ", "
        + std::to_string(m.wallMs) + " ms (" + std::to_string(m.cpuMs) + " ms of processor time), "
        + std::to_string(m.peakRssKb / 1024) + " MiB, stderr:\n"
        + m.standardError.toStdString();
}

QByteArray padding(qsizetype bytes)
{
    QByteArray text = "; von Hand angelegt\n[Andere]\n";
    const QByteArray line = "wert=" + QByteArray(1000, 'p') + "\n";
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

TEST_F(ProgramRuns, HugeSettingsFileOrCountStartsQuicklyInBoundedMemory)
{
    const QByteArray server = "[snlist]\nnr=1\nnr1=127.0.0.1\n";
    const QByteArray hugeCounts = "[snlist]\nnr=2000000000\nnr1=127.0.0.1\n[lnlist]\nnr=0x7FFFFFFF\n";
    const qsizetype big = 50 * 1024 * 1024;
    struct Case {
        const char *name;
        QByteArray text;
    };
    const Case cases[] = {
        {"small file", server},
        {"50 MB of other settings", padding(big) + server},
        {"counts of two thousand million", hugeCounts},
        {"both", padding(big) + hugeCounts},
    };
    long baseRssKb = 0;
    long long baseCpuMs = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.text);
        const Measured m = runUnattended(environment());
        std::cout << "[ measured ] " << c.name << ": " << m.wallMs << " ms (" << m.cpuMs
                  << " ms of processor time), peak RSS " << m.peakRssKb / 1024 << " MiB\n";
        ASSERT_TRUE(m.endedByItself) << describe(m);
        EXPECT_EQ(m.exitCode, updateStatus()) << describe(m);
        if (baseRssKb == 0) {
            baseRssKb = m.peakRssKb;
            baseCpuMs = m.cpuMs;
            continue;
        }
        // Loose bounds: the file is read a few times over, one copy at a time. The work
        // done, not the wall time, which on a busy machine is mostly the wait for a processor.
        EXPECT_LT(m.cpuMs, baseCpuMs + 3000 * kSlowdown) << describe(m);
        EXPECT_LT(m.peakRssKb, baseRssKb + 4 * c.text.size() / 1024 + 64 * 1024) << describe(m);
        // The close stored the source choice and kept everything else.
        const QByteArray after = readIni();
        EXPECT_TRUE(after.startsWith(c.text)) << "the file lost data: " << after.size() << " bytes";
        EXPECT_TRUE(after.mid(c.text.size()).contains("sn=1"));
    }
}

TEST_F(ProgramRuns, UnattendedRunLeaksNothing)
{
    writeIni("[snlist]\nnr=1\nnr1=127.0.0.1\n[lnlist]\nnr=2\nnr1=a\nnr2=b\n");
#ifdef QUORVEL_SANITIZED
    // LeakSanitizer at the end of the sanitized program.
    auto env = environment();
    env["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0";
    const Measured m = runUnattended(env);
    ASSERT_TRUE(m.endedByItself) << describe(m);
    EXPECT_FALSE(m.standardError.contains("LeakSanitizer")) << describe(m);
    EXPECT_EQ(m.exitCode, updateStatus()) << describe(m);
#else
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty())
        GTEST_SKIP() << "valgrind is not installed";
    const Measured m = runUnattended(environment(),
                                     {valgrind, QStringLiteral("--leak-check=full"),
                                      QStringLiteral("--errors-for-leak-kinds=definite"),
                                      QStringLiteral("--error-exitcode=99"), QStringLiteral("--quiet")},
                                     240000);
    ASSERT_TRUE(m.endedByItself) << describe(m);
    EXPECT_EQ(m.exitCode, updateStatus()) << describe(m);
    EXPECT_FALSE(m.standardError.contains("definitely lost")) << describe(m);
#endif
    EXPECT_EQ(server.receivedCount(), 1u);
}

} // namespace
