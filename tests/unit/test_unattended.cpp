// What an unattended run asks, from the stored settings alone.
#include "app/Unattended.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>

namespace {

// What an unattended run asks comes from the stored settings alone.
struct RequestCase {
    // Ends up as the last part of the test's name through the generator below, so googletest needs
    // it unique within the list and free of blanks and punctuation.
    const char *name;
    QByteArray ini;
    TimeSource source;
    QString address;
    // googletest finds this by the argument's type and prints the case by name; without it a
    // failure would show the struct's raw bytes.
    friend void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }
};

class StoredRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(StoredRequest, IsTheStoredSourceAndItsFirstEntry)
{
    const UnattendedRequest request = unattendedRequest(IniData(GetParam().ini));
    EXPECT_EQ(request.source, GetParam().source);
    EXPECT_EQ(request.address, GetParam().address);
}

// The cases fix how the two switches combine: ln=1 wins even when sn=1, both 0 mean no source, and
// without either the server is used. An empty list and an empty entry differ: nr=0 falls back to
// pool.ntp.org, while nr=1 with a blank nr1 yields an empty address. A bracketed IPv6 address
// keeps its brackets and port.
INSTANTIATE_TEST_SUITE_P(
    Settings, StoredRequest,
    ::testing::Values(
        RequestCase{"NoFile", "", TimeSource::Server, QStringLiteral("pool.ntp.org")},
        RequestCase{"Server", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=2\nnr1=[2001:db8::1]:123\nnr2=b\n",
                    TimeSource::Server, QStringLiteral("[2001:db8::1]:123")},
        RequestCase{"EmptyServerList", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=0\n", TimeSource::Server,
                    QStringLiteral("pool.ntp.org")},
        RequestCase{"EmptyFirstServer", "[snlist]\nnr=1\nnr1=\n", TimeSource::Server, QString()},
        RequestCase{"Computer", "[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n", TimeSource::Computer,
                    QStringLiteral("PC")},
        RequestCase{"BothSetIsTheComputer", "[Einstellungen]\nsn=1\nln=1\n[snlist]\nnr=1\nnr1=a\n[lnlist]\nnr=1\nnr1=PC\n",
                    TimeSource::Computer, QStringLiteral("PC")},
        RequestCase{"ComputerWithoutList", "[Einstellungen]\nsn=0\nln=1\n", TimeSource::Computer, QString()},
        RequestCase{"Neither", "[Einstellungen]\nsn=0\nln=0\n", TimeSource::None, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
