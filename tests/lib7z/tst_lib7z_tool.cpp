// lib7z-tool from the outside: output, exit codes and the progress bar.
#include "lib7zfixture.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Result of one run of the tool. code stays -1 if the tool did not finish within the wait or did
// not exit normally; after a timeout out and err stay empty too.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool with args and waits up to 120000 ms. Both streams are read only after it ends, so
// a test sees the whole output or none of it.
Run tool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(LIB7Z_TOOL), args);
    Run r;
    if (!p.waitForFinished(120000))
        return r;
    // A crash has no usable exit code, so it maps to -1, which no test expects.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// What a folder holds, as "path mode" lines (links as "-> target").
QStringList contents(const QString &root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Each line is the path relative to root plus either the link target or the permission
        // bits in octal without a leading zero. For example, a file with mode 0644 gives "a.txt
        // 644".
        lines << QDir(root).relativeFilePath(path)
                + (info.isSymLink() ? QStringLiteral(" -> ") + info.symLinkTarget()
                                    : QStringLiteral(" %1").arg(fixture::modeOf(info.permissions()), 0, 8));
    }
    // Sorting removes any dependence on iteration order, so two snapshots of the same tree compare
    // equal.
    lines.sort();
    return lines;
}

} // namespace

class TestTool : public QObject
{
    Q_OBJECT

private:
    // Scratch folder for every test; each test makes its own subfolders here.
    QTemporaryDir dir;
    // Built by initTestCase and read by list, extractAndCreate and progressBarOnATerminal; the
    // other tests shadow it with their own archive.
    QString archive;

private Q_SLOTS:
    void initTestCase()
    {
        const QString root = dir.filePath(QStringLiteral("src"));
        fixture::writeFile(root + QStringLiteral("/d/f.txt"), "12345");
        // ReadOwner, WriteOwner and ReadGroup make mode 0640, which list expects to read back from
        // the archive.
        QFile::setPermissions(root + QStringLiteral("/d/f.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        fixture::setTimes(root + QStringLiteral("/d/f.txt"), fixture::fileTime(2021, 3, 4, 5), fixture::fileTime(2021, 3, 4, 5));
        archive = dir.filePath(QStringLiteral("a.7z"));
        // 7zz runs inside src and adds "d", so the stored names are "d" and "d/f.txt", one per
        // listing line.
        QVERIFY(fixture::run7zz({ "a", "-bd", archive, "d" }, root));
    }

    void list()
    {
        const Run r = tool({ "list", archive });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        const QList<QByteArray> lines = r.out.split('\n');
        // Splitting on '\n' leaves an empty piece after the final newline, so two entries give
        // three pieces.
        QCOMPARE(lines.size(), 3); // two entries and the final newline
        // A folder line shows kind d, zero for both sizes and mode 0755.
        QVERIFY2(lines[0].startsWith("d 0 0 ") && lines[0].endsWith(" 0755 d"), lines[0].constData());
        QVERIFY2(lines[1].startsWith("f 5 ") && lines[1].endsWith(" 2021-03-04T12:34:56Z 0640 d/f.txt"),
                 lines[1].constData());
    }

    // Names holding control characters can neither fake listing lines nor
    // drive the terminal: they show escaped.
    void controlCharactersShowEscaped()
    {
        const QString root = dir.filePath(QStringLiteral("controls"));
        // Each pair is a name as written to disk and the exact bytes list must print for it. The
        // last pair expects its UTF-8 bytes unchanged.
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
        // Adding "." from inside root stores the names with no folder prefix.
        QVERIFY(fixture::run7zz({ "a", "-bd", archive, "." }, root));

        const Run r = tool({ "list", archive });
        QCOMPARE(r.code, 0);
        QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // the final newline
        // With the count fixed, any name that printed a raw line break would split into an extra
        // line and fail here.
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
        // A folder already sits where names[0] would be written, so extracting it must fail with
        // exit 1.
        QVERIFY(QDir().mkpath(blocked + QLatin1Char('/') + names[0].first));
        const Run e = tool({ "extract", archive, blocked });
        QCOMPARE(e.code, 1);
        // The error must contain the escaped name, and its only newline must be the last byte.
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
        // 7zz "t" tests the archive the tool created, so it must be readable by another
        // implementation.
        QVERIFY(fixture::run7zz({ "t", made }));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("error");
        // Each row pairs arguments with the start of the expected stderr. Usage errors and I/O
        // errors alike must exit 1 and print nothing on stdout.
        QTest::newRow("no command") << QStringList() << QByteArray("usage: lib7z-tool");
        QTest::newRow("unknown command") << QStringList { "frobnicate", "x" } << QByteArray("usage: lib7z-tool");
        QTest::newRow("missing archive") << QStringList { "list", "/no/such.7z" } << QByteArray("Cannot open /no/such.7z: ");
        // The tool's own executable serves as an existing file that is not an archive.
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
        // Checked for every row: a failed create leaves no archive at its target.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/never.7z")));
    }

    // Extracting as root into a folder every user may write, while another
    // user swaps the folder the items go into with a link to a folder only
    // root may enter: nothing lands there, in any of 50 runs.
    void swappedFolderDuringExtraction()
    {
        // Making folders only root may enter and handing the link to nobody both need root, so
        // other users skip.
        if (::geteuid() != 0)
            QSKIP("the swapper runs as nobody, which only root can arrange");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const QString base = dir.filePath(QStringLiteral("race"));
        const QString src = base + QStringLiteral("/src");
        // The fixed seed 15 makes the big files the same on every run.
        QRandomGenerator random(15);
        // 300 small files of 1024 bytes plus five 1 MiB random files, packed with -mx=1, give the
        // extraction many items and long writes. That leaves room for the swap to land partway
        // through.
        for (int i = 0; i < 300; ++i)
            fixture::writeFile(src + QStringLiteral("/Setup/data/f%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                               QByteArray(1024, char('a' + i % 26)));
        for (int i = 0; i < 5; ++i) {
            QByteArray big(1 << 20, '\0');
            for (char &c : big)
                c = char(random.generate());
            fixture::writeFile(src + QStringLiteral("/Setup/data/big%1.bin").arg(i), big);
        }
        const QString archive = base + QStringLiteral("/race.7z");
        QVERIFY(fixture::run7zz({ "a", "-bd", "-mx=1", archive, "Setup" }, src));

        const QString drive = base + QStringLiteral("/drive");
        const QString victim = base + QStringLiteral("/victim");
        // The other user reaches the working folder, not the victim.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // drive is 0777, the folder every user may write, and the extraction target.
        QVERIFY(QDir().mkpath(drive) && ::chmod(QFile::encodeName(drive).constData(), 0777) == 0);
        fixture::writeFile(victim + QStringLiteral("/data/kept.txt"), "kept");
        // victim is 0700, so only root may enter it; victimBefore is the snapshot every run is
        // checked against.
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0700) == 0);
        const QStringList victimBefore = contents(victim);
        const QString setup = drive + QStringLiteral("/Setup");
        const QString evil = drive + QStringLiteral("/evil");

        int swapped = 0, refused = 0;
        for (int run = 0; run < 50; ++run) {
            // Each run starts with neither Setup nor evil, then makes evil a fresh link to victim.
            QVERIFY(platform::removeTree(setup.toStdString()) && platform::removeTree(evil.toStdString()));
            QVERIFY(QFile::link(victim, evil));
            // lchown changes the owner of the link itself, not of victim.
            QVERIFY(::lchown(QFile::encodeName(evil).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
            const QString ready = base + QStringLiteral("/ready"), stop = base + QStringLiteral("/stop");
            QFile::remove(ready);
            QFile::remove(stop);
            // base becomes 0777 so the ready and stop files can be created in it by another user.
            QVERIFY(::chmod(QFile::encodeName(base).constData(), 0777) == 0);
            QProcess swapper;
            // The swapper gets the two handshake files and the two paths it works on: setup, where
            // the items go, and evil, the link to victim.
            swapper.start(QStringLiteral(SWAPPER), { ready, stop, setup, evil });
            QVERIFY(swapper.waitForStarted());
            // Polls for ready in 1 ms sleeps, at most 10000 of them, so extraction starts only
            // once the swapper is going.
            for (int waited = 0; !QFileInfo::exists(ready) && waited < 10000; waited += 1)
                QThread::msleep(1);
            QVERIFY(QFileInfo::exists(ready));

            const Run r = tool({ "extract", archive, drive });

            // Writing stop ends the swapper; its exit code 0 counts as a swap done in this run.
            fixture::writeFile(stop, "stop");
            QVERIFY(swapper.waitForFinished(20000));
            swapped += swapper.exitCode() == 0 ? 1 : 0;
            refused += r.code != 0 ? 1 : 0;
            // Which refusal shows depends on where the swap lands: a link met by
            // the open, or something that was no folder by the time it is named.
            QVERIFY2(r.code == 0 || r.err.contains("Refusing to write through the link")
                         || r.err.contains("Path exists but is not a folder")
                         || r.err.contains("Could not open file"),
                     r.err.constData());
            // Whatever the tool's exit code, victim must hold exactly what it held before.
            QCOMPARE(contents(victim), victimBefore);
        }
        qInfo("swapped in %d of 50 runs; %d extractions refused", swapped, refused);
        // At least one of the 50 runs must have swapped, or the checks above proved nothing.
        QVERIFY(swapped > 0);
    }

    // A disk that fills during the extraction: the error names the item and
    // the system's reason, and nothing the extraction made stays.
    void fullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("a small file system of its own needs root (unshare, mount)");
        const QString src = dir.filePath(QStringLiteral("full-src"));
        fixture::writeFile(src + QStringLiteral("/Setup/data/a.txt"), "small");
        // 2 << 20 is 2 MiB of random bytes, more than the 1 MiB file system holds, so z.bin cannot
        // be written while the small a.txt fits.
        QByteArray big(2 << 20, '\0');
        QRandomGenerator random(2);
        for (char &c : big)
            c = char(random.generate());
        fixture::writeFile(src + QStringLiteral("/Setup/data/z.bin"), big);
        const QString archive = dir.filePath(QStringLiteral("full.7z"));
        QVERIFY(fixture::run7zz({ "a", "-bd", "-mx=1", archive, "Setup" }, src));

        const QString mount = dir.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(mount));
        // A 1 MiB file system in a mount namespace of its own: gone with it.
        QProcess p;
        // unshare -m runs sh in a mount namespace of its own. sh mounts the tmpfs, runs the tool,
        // echoes its exit status, then prints the sorted listing of what is left in the mount.
        p.start(QStringLiteral("unshare"),
                { "-m", "sh", "-c",
                  QStringLiteral("mount -t tmpfs -o size=1m tmpfs '%1' && mkdir '%1/drive' && '%2' extract '%3' '%1/drive/out';"
                                 " echo \"exit $?\"; cd '%1' && find . | sort")
                      .arg(mount, QStringLiteral(LIB7Z_TOOL), archive) });
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        // The first line of output is the tool's exit status, which must be 1.
        QVERIFY2(out.startsWith("exit 1\n"), out + err);
        const QByteArray item = QFile::encodeName(mount + QStringLiteral("/drive/out/Setup/data/z.bin"));
        // stderr names the item by its full path, followed by the system's text for a full device.
        QVERIFY2(err.contains("Could not write " + item + ": No space left on device"), err.constData());
        // Only the folder that was there before.
        QCOMPARE(out, QByteArray("exit 1\n.\n./drive\n"));
    }

    // Stored modes never give group or others write on what is extracted,
    // whatever the umask: a world-writable Setup.exe would be run elevated.
    void noWriteForOthers()
    {
        const QString src = dir.filePath(QStringLiteral("open-src"));
        fixture::writeFile(src + QStringLiteral("/Setup/Setup.exe"), "MZ");
        fixture::writeFile(src + QStringLiteral("/Setup/data/readme.txt"), "text");
        // Modes 0777 and 0666 store group and others write in the archive.
        for (const auto &entry : { std::make_pair("/Setup", 0777), std::make_pair("/Setup/data", 0777),
                                   std::make_pair("/Setup/Setup.exe", 0777), std::make_pair("/Setup/data/readme.txt", 0666) })
            QVERIFY(::chmod(QFile::encodeName(src + QLatin1String(entry.first)).constData(), mode_t(entry.second)) == 0);
        const QString archive = dir.filePath(QStringLiteral("open.7z"));
        QVERIFY(fixture::run7zz({ "a", "-bd", archive, "Setup" }, src));
        const QString out = dir.filePath(QStringLiteral("open-out"));
        // umask 0 stops the umask from clearing any bits, so only the tool can remove the write
        // bits; the old mask is restored right after.
        const mode_t saved = ::umask(0);
        const Run r = tool({ "extract", archive, out });
        ::umask(saved);
        QCOMPARE(r.code, 0);
        // For example, 0777 must come out as 755 and 0666 as 644: group and others write are gone.
        QCOMPARE(contents(out), QStringList({ "Setup 755", "Setup/Setup.exe 755", "Setup/data 755",
                                               "Setup/data/readme.txt 644" }));
    }

    // On a terminal, extraction draws a bar that ends at 100%.
    void progressBarOnATerminal()
    {
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("no script(1) to provide a terminal");
        const QString out = dir.filePath(QStringLiteral("terminal"));
        QProcess p;
        // script -q runs quietly, -e returns the child's exit code, -f flushes and -c gives the
        // command. The typescript goes to /dev/null, and what the terminal showed arrives on
        // stdout.
        p.start(script, { "-qefc", QStringLiteral("'%1' extract '%2' '%3'").arg(QStringLiteral(LIB7Z_TOOL), archive, out),
                          "/dev/null" });
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray screen = p.readAllStandardOutput();
        // The terminal output must reach 100% and show the filled part of the bar.
        QVERIFY2(screen.contains("100%"), screen.constData());
        QVERIFY2(screen.contains("[####"), screen.constData());
    }
};

QTEST_GUILESS_MAIN(TestTool)
#include "tst_lib7z_tool.moc"
