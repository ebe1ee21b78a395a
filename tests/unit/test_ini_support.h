#pragma once
// Shared by the settings-file tests: a private configuration folder per test, raw
// file access, and read-only or full folders made inside the test's own mount namespace.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>

namespace initest {

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Mounting is only safe in a private user and mount namespace (tests/support/sandbox.sh);
// as the real root it would change the host's mounts.
inline bool inPrivateNamespace()
{
    const QByteArray map = readBytes(QStringLiteral("/proc/self/uid_map")).simplified();
    return !map.isEmpty() && map != "0 0 4294967295";
}

// A folder mounted over itself with options (read-only, a small tmpfs); unmounted at the end.
class Mount {
public:
    // Makes an existing folder read-only.
    static bool readOnly(Mount &m, const QString &dir)
    {
        if (!inPrivateNamespace())
            return false;
        const QByteArray d = QFile::encodeName(dir);
        if (::mount(d.constData(), d.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m.m_path = d;
        return ::mount(nullptr, d.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    // Puts a tmpfs of the given size on an existing folder.
    static bool smallDisk(Mount &m, const QString &dir, int kibibytes)
    {
        if (!inPrivateNamespace())
            return false;
        const QByteArray d = QFile::encodeName(dir);
        const QByteArray opts = "size=" + QByteArray::number(kibibytes) + "k";
        if (::mount("tmpfs", d.constData(), "tmpfs", 0, opts.constData()) != 0)
            return false;
        m.m_path = d;
        return true;
    }
    ~Mount()
    {
        if (!m_path.isEmpty())
            ::umount2(m_path.constData(), MNT_DETACH);
    }

private:
    QByteArray m_path;
};

// Each test gets its own XDG_CONFIG_HOME; the old value comes back afterwards.
class ConfigDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        setConfigDir(m_tmp.path() + QStringLiteral("/config"));
    }
    void TearDown() override
    {
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    void setConfigDir(const QString &dir)
    {
        m_config = dir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir));
    }
    QString configDir() const { return m_config; }
    QString iniPath() const { return m_config + QStringLiteral("/quorvel.ini"); }
    QString tmp() const { return m_tmp.path(); }
    // Writes quorvel.ini, creating the folder.
    void writeIni(const QByteArray &text)
    {
        ASSERT_TRUE(QDir().mkpath(m_config));
        writeBytes(iniPath(), text);
    }
    QByteArray readIni() const { return readBytes(iniPath()); }

private:
    QTemporaryDir m_tmp;
    QString m_config;
    QByteArray m_oldConfig;
    bool m_hadConfig = false;
};

} // namespace initest
