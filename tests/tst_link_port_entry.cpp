// Port map entries: a device path, or an address of a device server (tcp://, rfc2217://, and the
// same inside TLS with the files of ?ca=, ?cert= and &key=); what of an entry may be shown; and an
// entry that does not parse, which counts as a port that does not exist.
#include "link/port_check.h"
#include "link/port_entry.h"
#include "link/port_map.h"
#include "link/serial_link.h"
#include "settings/store.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(PortEntry)

namespace {

PortEntry network(PortEntry::Kind kind, bool tls, const QString &host, quint16 port)
{
    PortEntry e;
    e.kind = kind;
    e.tls = tls;
    e.host = host;
    e.port = port;
    return e;
}

PortEntry withFiles(PortEntry e, const QString &ca, const QString &cert, const QString &key)
{
    e.caFile = ca;
    e.certFile = cert;
    e.keyFile = key;
    return e;
}

} // namespace

class TestPortEntry : public QObject
{
    Q_OBJECT
    TestStoreHome m_home;

private slots:
    void parses_data()
    {
        using K = PortEntry::Kind;
        QTest::addColumn<QString>("entry");
        QTest::addColumn<PortEntry>("parsed");
        QTest::addColumn<QString>("shown");

        PortEntry device;
        device.device = QStringLiteral("/dev/ttyUSB0");
        QTest::newRow("device") << "/dev/ttyUSB0" << device << "/dev/ttyUSB0";
        QTest::newRow("tcp name") << "tcp://site-7.example.net:4001"
                                  << network(K::Tcp, false, "site-7.example.net", 4001)
                                  << "tcp://site-7.example.net:4001";
        QTest::newRow("tcp ipv4") << "tcp://10.8.0.12:2001" << network(K::Tcp, false, "10.8.0.12", 2001)
                                  << "tcp://10.8.0.12:2001";
        QTest::newRow("tcp ipv6") << "tcp://[fd00::7]:2001" << network(K::Tcp, false, "fd00::7", 2001)
                                  << "tcp://[fd00::7]:2001";
        QTest::newRow("scheme in capitals")
            << "TCP://127.0.0.1:1" << network(K::Tcp, false, "127.0.0.1", 1) << "tcp://127.0.0.1:1";
        QTest::newRow("rfc2217") << "rfc2217://hill:65535" << network(K::Rfc2217, false, "hill", 65535)
                                 << "rfc2217://hill:65535";
        QTest::newRow("tcp+tls") << "tcp+tls://hill:3001" << network(K::Tcp, true, "hill", 3001)
                                 << "tcp+tls://hill:3001";
        QTest::newRow("tls with ca") << "rfc2217+tls://[::1]:3001?ca=/etc/site/ca.pem"
                                     << withFiles(network(K::Rfc2217, true, "::1", 3001), "/etc/site/ca.pem",
                                            "", "")
                                     << "rfc2217+tls://[::1]:3001";
        QTest::newRow("tls with client certificate, percent-encoded")
            << "tcp+tls://hill:3001?cert=/k/panel%20cert.pem&key=/k/panel.key&ca=/k/ca.pem"
            << withFiles(
                   network(K::Tcp, true, "hill", 3001), "/k/ca.pem", "/k/panel cert.pem", "/k/panel.key")
            << "tcp+tls://hill:3001";
    }
    void parses()
    {
        QFETCH(QString, entry);
        QFETCH(PortEntry, parsed);
        QFETCH(QString, shown);
        const std::optional<PortEntry> got = port_entry::parse(entry);
        QVERIFY(got);
        QVERIFY(*got == parsed);
        QCOMPARE(got->shown(), shown);
        QCOMPARE(port_entry::shown(entry), shown);
    }

    // None of these is an address; what is shown of them keeps user, password and options out.
    void refuses_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unknown scheme") << "udp://hill:4001"
                                        << "udp://hill:4001";
        QTest::newRow("no port") << "tcp://hill"
                                 << "tcp://hill";
        QTest::newRow("empty port") << "tcp://hill:"
                                    << "tcp://hill:";
        QTest::newRow("port 0") << "tcp://hill:0"
                                << "tcp://hill:0";
        QTest::newRow("port too big") << "tcp://hill:65536"
                                      << "tcp://hill:65536";
        QTest::newRow("port with sign") << "tcp://hill:+40"
                                        << "tcp://hill:+40";
        QTest::newRow("no host") << "tcp://:4001"
                                 << "tcp://:4001";
        QTest::newRow("bad ipv4") << "tcp://10.0.0.256:4001"
                                  << "tcp://10.0.0.256:4001";
        QTest::newRow("short ipv4") << "tcp://10.1:4001"
                                    << "tcp://10.1:4001";
        QTest::newRow("ipv6 unbracketed") << "tcp://fd00::7:4001"
                                          << "tcp://fd00::7:4001";
        QTest::newRow("ipv6 not closed") << "tcp://[fd00::7:4001"
                                         << "tcp://[fd00::7:4001";
        QTest::newRow("bracketed ipv4") << "tcp://[10.0.0.1]:4001"
                                        << "tcp://[10.0.0.1]:4001";
        QTest::newRow("name with space") << "tcp://my hill:4001"
                                         << "tcp://my hill:4001";
        QTest::newRow("label starting with -") << "tcp://-hill:4001"
                                               << "tcp://-hill:4001";
        QTest::newRow("path after port") << "tcp://hill:4001/x"
                                         << "tcp://hill:4001";
        QTest::newRow("user and password") << "tcp://admin:s3cret@hill:4001"
                                           << "tcp://hill:4001";
        QTest::newRow("options on plain tcp") << "tcp://hill:4001?key=/k/secret.key"
                                              << "tcp://hill:4001";
        QTest::newRow("unknown option") << "tcp+tls://hill:4001?password=s3cret"
                                        << "tcp+tls://hill:4001";
        QTest::newRow("cert without key") << "tcp+tls://hill:4001?cert=/k/c.pem"
                                          << "tcp+tls://hill:4001";
        QTest::newRow("key without cert") << "tcp+tls://hill:4001?key=/k/secret.key"
                                          << "tcp+tls://hill:4001";
        QTest::newRow("option twice") << "tcp+tls://hill:4001?ca=/a&ca=/b"
                                      << "tcp+tls://hill:4001";
        QTest::newRow("empty option") << "tcp+tls://hill:4001?ca="
                                      << "tcp+tls://hill:4001";
        QTest::newRow("empty query") << "tcp+tls://hill:4001?"
                                     << "tcp+tls://hill:4001";
    }
    void refuses()
    {
        QFETCH(QString, entry);
        QFETCH(QString, shown);
        QVERIFY(port_entry::looksNetwork(entry));
        QVERIFY(!port_entry::parse(entry));
        QCOMPARE(port_entry::shown(entry), shown);
    }

    // An address is kept as the store has it (never made a name under /dev), and shown without
    // its options.
    void portMapKeepsAddresses()
    {
        m_home.writeStore("[Ports]\nCOM3=tcp+tls://hill:3001?cert=/k/c.pem&key=/k/secret.key\n");
        QCOMPARE(
            port_map::devicePath(3), QStringLiteral("tcp+tls://hill:3001?cert=/k/c.pem&key=/k/secret.key"));
        QCOMPARE(port_map::shownEntry(3), QStringLiteral("tcp+tls://hill:3001"));
    }

    // An entry that does not parse, given to the port check, is the missing port; its text names the
    // port and keeps the entry's secrets out.
    void unparsedEntryIsAMissingPort()
    {
        SerialLink link;
        PortCheck check(link);
        QSignalSpy missing(&check, &PortCheck::missingPort);
        QSignalSpy problem(&check, &PortCheck::linkProblem);
        QCOMPARE(check.run(CheckOrigin::Command, 2, "tcp://admin:s3cret@hill:99999?key=/k/secret.key"),
            CheckResult::Missing);
        QCOMPARE(missing.size(), 1);
        QCOMPARE(problem.size(), 0);
        QVERIFY(link.lastErrorText().contains("COM 2"));
        QVERIFY(!link.lastErrorText().contains("s3cret"));
        QVERIFY(!link.lastErrorText().contains("secret.key"));
    }
};

QTEST_GUILESS_MAIN(TestPortEntry)
#include "tst_link_port_entry.moc"
