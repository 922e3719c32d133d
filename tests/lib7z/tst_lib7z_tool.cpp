// lib7z-tool from the outside: output, exit codes and the progress bar.
#include "lib7zfixture.h"

#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run tool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(LIB7Z_TOOL), args);
    Run r;
    if (!p.waitForFinished(120000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

class TestTool : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString archive;

private Q_SLOTS:
    void initTestCase()
    {
        const QString root = dir.filePath(QStringLiteral("src"));
        fixture::writeFile(root + QStringLiteral("/d/f.txt"), "12345");
        QFile::setPermissions(root + QStringLiteral("/d/f.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        fixture::setTimes(root + QStringLiteral("/d/f.txt"), fixture::fileTime(2021, 3, 4, 5), fixture::fileTime(2021, 3, 4, 5));
        archive = dir.filePath(QStringLiteral("a.7z"));
        QVERIFY(fixture::run7zz({ "a", "-bd", archive, "d" }, root));
    }

    void list()
    {
        const Run r = tool({ "list", archive });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 3); // two entries and the final newline
        QVERIFY2(lines[0].startsWith("d 0 0 ") && lines[0].endsWith(" 0755 d"), lines[0].constData());
        QVERIFY2(lines[1].startsWith("f 5 ") && lines[1].endsWith(" 2021-03-04T12:34:56Z 0640 d/f.txt"),
                 lines[1].constData());
    }

    // Names holding control characters can neither fake listing lines nor
    // drive the terminal: they show escaped.
    void controlCharactersShowEscaped()
    {
        const QString root = dir.filePath(QStringLiteral("controls"));
        const QList<QPair<QString, QByteArray>> names {
            { QStringLiteral("two\nf 0 0 - 0644 fake.txt"), "two\\nf 0 0 - 0644 fake.txt" },
            { QStringLiteral("\x1b[2J\x1b[31mred.txt"), "\\x1b[2J\\x1b[31mred.txt" },
            { QStringLiteral("carriage\rreturn.txt"), "carriage\\rreturn.txt" },
            { QStringLiteral("tab\there.txt"), "tab\\there.txt" },
            { QStringLiteral("del\x7f.txt"), "del\\x7f.txt" },
            { QString::fromUtf8("c1 \xc2\x9b""31m.txt"), "c1 \\u009b31m.txt" },
            { QString::fromUtf8("plain \xe4\xb8\xad.txt"), "plain \xe4\xb8\xad.txt" },
        };
        for (const auto &name : names)
            fixture::writeFile(root + QLatin1Char('/') + name.first, "x");
        const QString archive = dir.filePath(QStringLiteral("controls.7z"));
        QVERIFY(fixture::run7zz({ "a", "-bd", archive, "." }, root));

        const Run r = tool({ "list", archive });
        QCOMPARE(r.code, 0);
        QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // the final newline
        QCOMPARE(lines.size(), names.size());
        QStringList shown; // after kind, sizes, time and mode
        for (const QByteArray &line : lines)
            shown << QString::fromUtf8(line).section(QLatin1Char(' '), 5);
        for (const auto &name : names)
            QVERIFY2(shown.contains(QString::fromUtf8(name.second)), r.out.constData());
        for (const QByteArray &line : lines)
            QVERIFY2(!line.contains('\x1b') && !line.contains('\r') && !line.contains("\xc2\x9b"), line.constData());

        // An error naming such an item is one line too.
        const QString blocked = dir.filePath(QStringLiteral("controls-blocked"));
        QVERIFY(QDir().mkpath(blocked + QLatin1Char('/') + names[0].first));
        const Run e = tool({ "extract", archive, blocked });
        QCOMPARE(e.code, 1);
        QVERIFY2(e.err.contains(names[0].second) && e.err.indexOf('\n') == e.err.size() - 1, e.err.constData());
    }

    void extractAndCreate()
    {
        const QString out = dir.filePath(QStringLiteral("out"));
        Run r = tool({ "extract", archive, out });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray()); // no progress bar: stderr is no terminal
        QCOMPARE(fixture::readFile(out + QStringLiteral("/d/f.txt")), QByteArray("12345"));

        const QString made = dir.filePath(QStringLiteral("made.7z"));
        r = tool({ "create", made, out + QStringLiteral("/d") });
        QCOMPARE(r.code, 0);
        QVERIFY(fixture::run7zz({ "t", made }));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("no command") << QStringList() << QByteArray("usage: lib7z-tool");
        QTest::newRow("unknown command") << QStringList { "frobnicate", "x" } << QByteArray("usage: lib7z-tool");
        QTest::newRow("missing archive") << QStringList { "list", "/no/such.7z" } << QByteArray("Cannot open /no/such.7z: ");
        QTest::newRow("not an archive") << QStringList { "list", QStringLiteral(LIB7Z_TOOL) } << QByteArray("Could not open archive\n");
        QTest::newRow("missing source") << QStringList { "create", "/tmp/never.7z", "/no/such/source" }
                                        << QByteArray("No such file or folder: /no/such/source\n");
    }
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, error);
        const Run r = tool(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith(error), r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/never.7z")));
    }

    // On a terminal, extraction draws a bar that ends at 100%.
    void progressBarOnATerminal()
    {
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("no script(1) to provide a terminal");
        const QString out = dir.filePath(QStringLiteral("terminal"));
        QProcess p;
        p.start(script, { "-qefc", QStringLiteral("'%1' extract '%2' '%3'").arg(QStringLiteral(LIB7Z_TOOL), archive, out),
                          "/dev/null" });
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray screen = p.readAllStandardOutput();
        QVERIFY2(screen.contains("100%"), screen.constData());
        QVERIFY2(screen.contains("[####"), screen.constData());
    }
};

QTEST_GUILESS_MAIN(TestTool)
#include "tst_lib7z_tool.moc"
