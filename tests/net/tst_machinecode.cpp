// The machine code: MD5 of CPU + MAC + disk + board, 32 lowercase hex digits.
// Expected digests were computed independently (Python's hashlib).
#include "net/report.h"

#include <QtTest>

class TestMachineCode : public QObject
{
    Q_OBJECT

private slots:
    void digest_data();
    void digest();
};

// Each row changes one thing against the first row's computer, so a digest that ignored an input,
// or its position among the four, would fail that row.
void TestMachineCode::digest_data()
{
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("expected");

    const QString cpu = "BFEBFBFF000906EA";
    const QString mac = "00:1A:2B:3C:4D:5E";
    // Both disk serials come as one space-separated string, as a query with several results is
    // passed in.
    const QString disks = "S4EVNX0M123456 WD-WCC4N1234567";
    const QString board = "L1HF12345AB";

    QTest::newRow("a computer") << cpu << mac << disks << board
                                << "7d2b38d07c681717eb6c139d46886e3f";
    QTest::newRow("another MAC address") << cpu << "00:1A:2B:3C:4D:5F" << disks << board
                                         << "ae531c115aff27c68e25e498bc3ca610";
    // A second adapter's address appended after a space gives a new digest, so adding hardware
    // changes the code.
    QTest::newRow("a network adapter added")
        << cpu << mac + " 02:42:AC:11:00:02" << disks << board
        << "bc36d6d5ac029704d598626344f90438";
    // With every query empty the digest is still 32 hex digits, not an empty string.
    QTest::newRow("all queries empty") << "" << "" << "" << ""
                                       << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("only the processor") << cpu << "" << "" << ""
                                        << "7087337dc0f6a2ae3fc0b3e32684f6dd";
    QTest::newRow("only the MAC address") << "" << mac << "" << ""
                                          << "64ef59ed159b1cfd56057da3b82a7677";
    QTest::newRow("only the board") << "" << "" << "" << board
                                    << "5bed1ff5baf293283f53c9a6f1e144be";
    // The row expects the digest of the board text's UTF-8 bytes, so machineCode must not hash
    // another encoding of the same text.
    QTest::newRow("non-ASCII text as UTF-8") << "" << "" << "" << QString::fromUtf8("主板")
                                             << "d9e6afa13121d03b6dcd3482760c1d4e";
}

void TestMachineCode::digest()
{
    QFETCH(QString, cpu);
    QFETCH(QString, mac);
    QFETCH(QString, disk);
    QFETCH(QString, board);
    QFETCH(QString, expected);

    QCOMPARE(machineCode(cpu, mac, disk, board), expected);
    // Nothing is cached or salted: the same computer gives the same code.
    QCOMPARE(machineCode(cpu, mac, disk, board), expected);
}

// No application object is created, so machineCode must work without one.
QTEST_APPLESS_MAIN(TestMachineCode)
#include "tst_machinecode.moc"
