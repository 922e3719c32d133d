// Extraction: trees like the reference archiver makes them, the callback's
// view, single items, and the refusals of damaged items and unsafe paths.
#include "lib7zfixture.h"

#include "lib7z/internal.h"

#include <QTemporaryDir>

#include <thread>

using Lib7z::File;

namespace {

// Records every callback call in order and lets a test refuse files or answer progress with a
// chosen result.
class Recorder : public Lib7z::ExtractCallback
{
public:
    // Answering false refuses the file; refusalsAndCancels expects the whole extraction to fail
    // with E_FAIL then.
    bool confirmFile(const QString &path) override
    {
        events << QStringLiteral("confirm ") + path;
        return accept;
    }
    void noteCreatedPath(const QString &path) override { events << QStringLiteral("created ") + path; }
    // Each report is stored as a (completed, total) pair, and progressAnswer is returned so a test
    // can cancel on the first report.
    Lib7z::HRESULT reportProgress(quint64 completed, quint64 total) override
    {
        progress << qMakePair(completed, total);
        return progressAnswer;
    }

    QStringList events;
    QVector<QPair<quint64, quint64>> progress;
    bool accept = true;
    Lib7z::HRESULT progressAnswer = Lib7z::Result::Ok;
};

// The message extractArchive fails with, or empty.
QString extractError(const QString &archive, const QString &target, Lib7z::ExtractCallback *callback = nullptr)
{
    // Opening failures get their own text, so they cannot be mistaken for an empty success string.
    QFile f(archive);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open the archive");
    try {
        Lib7z::extractArchive(&f, target, callback);
    } catch (const Lib7z::SevenZipException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestExtract : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString tree;
    int counter = 0;

    QString path(const QString &name) const { return dir.filePath(name); }
    // The counter keeps every path distinct within a run, e.g. fresh("src") gives src1, then src2.
    QString fresh(const QString &stem) { return path(stem + QString::number(++counter)); }

    // Archive of a few named files made by 7zz in a folder of its own.
    QString archiveOf(const QMap<QString, QByteArray> &files, const QStringList &switches)
    {
        const QString root = fresh(QStringLiteral("src"));
        for (auto it = files.begin(); it != files.end(); ++it) {
            // A key ending in '/' stands for an empty folder, which is created; any other key is a
            // file holding its value.
            if (it.key().endsWith(QLatin1Char('/')))
                QDir().mkpath(root + QLatin1Char('/') + it.key());
            else
                fixture::writeFile(root + QLatin1Char('/') + it.key(), it.value());
        }
        // The archive is written beside its source folder, and each name is passed relative to
        // that folder, which is 7zz's working folder, so the stored paths are exactly the keys.
        const QString archive = root + QStringLiteral(".7z");
        QStringList args { "a", "-bd" };
        args << switches << archive;
        for (auto it = files.begin(); it != files.end(); ++it)
            args << (it.key().endsWith(QLatin1Char('/')) ? it.key().chopped(1) : it.key());
        // An empty return marks a failed 7zz run; callers check it with QVERIFY before use.
        if (!fixture::run7zz(args, root))
            return QString();
        return archive;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Lib7z::init();
        tree = path(QStringLiteral("tree"));
        fixture::makeTree(tree);
    }

    void likeTheReference_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("withAccess");
        // Each method gets a solid and a non-solid row, giving 16 rows, plus the two rows below.
        const QList<QPair<const char *, QStringList>> methods {
            { "LZMA", { "-m0=LZMA" } },
            { "LZMA2", { "-m0=LZMA2" } },
            { "BCJ", { "-mf=BCJ" } },
            { "BCJ2", { "-mf=BCJ2" } },
            { "ARM64", { "-mf=ARM64" } },
            { "Delta", { "-mf=Delta:4" } },
            { "PPMd", { "-m0=PPMd" } },
            { "Copy", { "-m0=Copy" } },
        };
        for (const auto &m : methods) {
            for (const bool solid : { true, false }) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(m.first),
                                                                      solid ? "solid" : "non-solid")))
                    << (m.second + QStringList { solid ? "-ms=on" : "-ms=off" }) << false;
            }
        }
        // Only this row stores creation and access times, so only here are access times compared.
        QTest::newRow("creation and access times") << QStringList { "-mtc=on", "-mta=on" } << true;
        QTest::newRow("LZMA2 in 16 MiB blocks") << QStringList { "-m0=LZMA2:c=16m", "-mmt=2" } << false;
    }
    void likeTheReference()
    {
        QFETCH(QStringList, switches);
        QFETCH(bool, withAccess);
        const QString archive = fresh(QStringLiteral("methods")) + QStringLiteral(".7z");
        // 7zz runs inside the tree and archives ".", so the stored paths are relative to the tree
        // and both extractions rebuild the same layout.
        QVERIFY(fixture::run7zz(QStringList { "a", "-bd" } + switches + QStringList { archive, "." }, tree));
        const QString reference = fresh(QStringLiteral("reference"));
        // -y answers every 7zz prompt with yes, so the reference run never stops to ask.
        QVERIFY(fixture::run7zz({ "x", "-bd", "-y", "-o" + reference, archive }));
        const QString ours = fresh(QStringLiteral("ours"));
        Recorder callback;
        QCOMPARE(extractError(archive, ours, &callback), QString());
        QCOMPARE(fixture::describe(fixture::snapshot(ours), withAccess),
                 fixture::describe(fixture::snapshot(reference), withAccess));
        QVERIFY(!callback.progress.isEmpty());
        // The last progress report has completed equal to total, so progress reaches its end.
        QCOMPARE(callback.progress.last().first, callback.progress.last().second);
    }

    // An xz holding a 7z: the inner archive file and its items.
    void stackedLevels()
    {
        const QString inner = fresh(QStringLiteral("inner")) + QStringLiteral(".7z");
        // The inner 7z holds docs from the tree, and the xz wraps that 7z file.
        QVERIFY(fixture::run7zz({ "a", "-bd", inner, "docs" }, tree));
        QVERIFY(fixture::run7zz({ "a", "-bd", "-txz", inner + QStringLiteral(".xz"), inner }));
        const QString target = fresh(QStringLiteral("stacked"));
        QCOMPARE(extractError(inner + QStringLiteral(".xz"), target), QString());
        // Extracting the xz writes both the inner archive file itself and the items inside it into
        // the same target.
        QCOMPARE(fixture::readFile(target + QLatin1Char('/') + QFileInfo(inner).fileName()), fixture::readFile(inner));
        QCOMPARE(fixture::readFile(target + QStringLiteral("/docs/readme.txt")),
                 fixture::readFile(tree + QStringLiteral("/docs/readme.txt")));
    }

    void callbackSeesWhatIsCreated()
    {
        // "c/" is an empty folder entry, per archiveOf.
        const QString archive = archiveOf({ { "a/b.txt", "data" }, { "c/", QByteArray() } }, {});
        QVERIFY(!archive.isEmpty());
        const QString target = fresh(QStringLiteral("target"));
        Recorder callback;
        QCOMPARE(extractError(archive, target, &callback), QString());
        const QString t = QFileInfo(target).absoluteFilePath();
        QStringList fileEvents;
        QStringList folderEvents;
        // Events whose path contains "/c" belong to the empty folder; everything else belongs to
        // the file and the folders on its way.
        for (const QString &e : callback.events)
            (e.contains(QLatin1String("/c")) ? folderEvents : fileEvents) << e;
        // The last three file events show the order for a file: its folder is created, then the
        // file is confirmed, then it is reported as created.
        QCOMPARE(fileEvents.mid(fileEvents.size() - 3),
                 (QStringList { "created " + t + "/a", "confirm " + t + "/a/b.txt", "created " + t + "/a/b.txt" }));
        QVERIFY(callback.events.contains("created " + t));
        QCOMPARE(folderEvents, QStringList { "created " + t + "/c" });
        // The target folder is the first thing reported as created.
        QCOMPARE(callback.events.first(), "created " + t);
        QVERIFY(QFileInfo(t + "/c").isDir());
    }

    // Two coders (a filter and LZMA2) run in threads of the library's own,
    // which open and write the items: no Qt object may be made there (see
    // ObjectsOffThread), or the program can crash as it ends on Windows.
    void noQtObjectsOnTheLibrarysThreads()
    {
        QMap<QString, QByteArray> files;
        // The fixed seed gives the same four 300000-byte files on every run, so the test is
        // repeatable.
        QRandomGenerator random(3);
        for (int i = 0; i < 4; ++i) {
            QByteArray data(300000, '\0');
            for (char &c : data)
                c = char(random.bounded(4) == 0 ? 0xE8 : random.generate() & 0x3F);
            files.insert(QStringLiteral("d%1/f%1.bin").arg(i), data);
        }
        // BCJ feeds LZMA2 with two threads allowed, so both coders run at once on the library's
        // threads.
        const QString archive = archiveOf(files, { "-m0=BCJ", "-m1=LZMA2:d=1m:c=64k", "-mmt=2" });
        QVERIFY(!archive.isEmpty());
        const QString target = fresh(QStringLiteral("target"));
        Recorder callback;
        {
            // The count is read inside the scope, while ObjectsOffThread still watches.
            fixture::ObjectsOffThread offThread;
            QCOMPARE(extractError(archive, target, &callback), QString());
            QCOMPARE(offThread.count(), 0);
        }
        for (auto it = files.begin(); it != files.end(); ++it)
            QCOMPARE(fixture::readFile(target + QLatin1Char('/') + it.key()), it.value());
    }

    void refusalsAndCancels()
    {
        // A single 100000-byte file serves the refusal and cancel cases.
        const QString archive = archiveOf({ { "f.txt", QByteArray(100000, 'q') } }, {});
        // A refused file: the operation fails and the file is not there.
        const QString target = fresh(QStringLiteral("refused"));
        Recorder refuse;
        refuse.accept = false;
        // A refused file fails the whole extraction with E_FAIL.
        QCOMPARE(extractError(archive, target, &refuse), QStringLiteral("internal code: E_FAIL"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/f.txt")));
        QVERIFY(!QFileInfo::exists(target)); // the folder made for it is gone again

        Recorder cancel;
        cancel.progressAnswer = Lib7z::Result::Abort;
        // Returning Abort on the first progress report cancels the extraction, so exactly one
        // report is recorded.
        QCOMPARE(extractError(archive, fresh(QStringLiteral("cancelled")), &cancel),
                 QStringLiteral("internal code: E_ABORT"));
        QCOMPARE(cancel.progress.size(), 1);

        // A plain file where a folder is needed.
        const QString blocked = fresh(QStringLiteral("blocked"));
        fixture::writeFile(blocked, "in the way");
        // The target lies below a plain file, so the folder chain cannot be made, and the message
        // names the blocking file's absolute path.
        QCOMPARE(extractError(archive, blocked + QStringLiteral("/sub"), nullptr),
                 QStringLiteral("Path exists but is not a folder: %1").arg(QFileInfo(blocked).absoluteFilePath()));
    }

    void emptyArchives()
    {
        // No items: the target folder is not even created.
        const QString none = fresh(QStringLiteral("none")) + QStringLiteral(".7z");
        {
            QFile f(none);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // With no sources the library still writes an archive, one that has no items.
            Lib7z::createArchive(&f, {});
        }
        const QString untouched = fresh(QStringLiteral("untouched"));
        QCOMPARE(extractError(none, untouched), QString());
        // Extracting an archive without items succeeds without creating the target folder.
        QVERIFY(!QFileInfo::exists(untouched));

        // Only empty items: no progress at all.
        const QString archive = archiveOf({ { "empty.txt", QByteArray() }, { "folder/", QByteArray() } }, {});
        Recorder callback;
        const QString target = fresh(QStringLiteral("empties"));
        QCOMPARE(extractError(archive, target, &callback), QString());
        // Items without data give no progress reports at all.
        QVERIFY(callback.progress.isEmpty());
        QCOMPARE(QFileInfo(target + QStringLiteral("/empty.txt")).size(), qint64(0));
    }

    // Without stored creation and access times, the modification time
    // stands for all three.
    void modificationTimeStandsForAll()
    {
        const QString root = fresh(QStringLiteral("times"));
        fixture::writeFile(root + QStringLiteral("/t.txt"), "time");
        const quint64 modified = fixture::fileTime(2019, 5, 6, 1234500);
        // The access time set here differs from the modification time, and 7zz is run without the
        // switches that store creation and access times, so after extraction the access time can
        // only have come from the stored modification time.
        fixture::setTimes(root + QStringLiteral("/t.txt"), modified, fixture::fileTime(2022, 1, 1, 0));
        QVERIFY(fixture::run7zz({ "a", "-bd", root + QStringLiteral(".7z"), "t.txt" }, root));
        const QString target = fresh(QStringLiteral("timed"));
        QCOMPARE(extractError(root + QStringLiteral(".7z"), target), QString());
        platform::FileTimes t;
        QVERIFY(platform::getFileTimes(QFile::encodeName(target + QStringLiteral("/t.txt")).toStdString(), t));
        QCOMPARE(t.write, modified);
        QCOMPARE(t.access, modified);
    }

    void singleItems()
    {
        // A solid block: the item before the requested one is decoded too,
        // but only the requested data reaches the device.
        const QString archive = archiveOf({ { "1.txt", QByteArray(3000, '1') }, { "2.txt", QByteArray(2000, '2') },
                                            { "3.txt", QByteArray(1000, '3') } },
                                          { "-ms=on" });
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&f);
        QCOMPARE(entries.size(), 3);
        for (const File &entry : entries) {
            QFile out(fresh(QStringLiteral("device")));
            QVERIFY(out.open(QIODevice::WriteOnly));
            Lib7z::extractFileFromArchive(&f, entry, &out);
            out.close();
            // Each file is unpackedSize copies of its name's first character, e.g. "2.txt" must
            // give 2000 bytes of '2'.
            QCOMPARE(fixture::readFile(out.fileName()), QByteArray(int(entry.unpackedSize), entry.path[0].toLatin1()));
        }

        const QString target = fresh(QStringLiteral("single"));
        Lib7z::extractFileFromArchive(&f, entries[1], target);
        QCOMPARE(fixture::readFile(target + QStringLiteral("/2.txt")), QByteArray(2000, '2'));
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList { "2.txt" });

        File beyond = entries[0];
        // The point's x is the archive level and y the item index: (0, 5) asks for item 5 of 3
        // items, hence the bounds [0, 2].
        beyond.itemLocation = QPoint(0, 5);
        QFile buffer(fresh(QStringLiteral("device")));
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        try {
            Lib7z::extractFileFromArchive(&f, beyond, &buffer);
            QFAIL("an item beyond the archive must fail");
        } catch (const Lib7z::SevenZipException &e) {
            QCOMPARE(e.message(), QStringLiteral("Item index 5 out of bounds [0, 2]"));
        }
        // Level 2 of an archive with one level gives the bounds [0, 0].
        beyond.itemLocation = QPoint(2, 0);
        try {
            Lib7z::extractFileFromArchive(&f, beyond, &buffer);
            QFAIL("a level beyond the archive must fail");
        } catch (const Lib7z::SevenZipException &e) {
            QCOMPARE(e.message(), QStringLiteral("CArc index 2 out of bounds [0, 0]"));
        }
        // The failed single item leaves no file behind.
        const QString nothing = fresh(QStringLiteral("nothing"));
        // The folder overload fails the same way and leaves no file under the requested folder.
        QVERIFY_EXCEPTION_THROWN(Lib7z::extractFileFromArchive(&f, beyond, nothing), Lib7z::SevenZipException);
        QVERIFY(!QFileInfo::exists(nothing + QLatin1Char('/') + beyond.path));
    }

    // A damaged or undecodable item fails the extraction, names the item and
    // the kind, and leaves no file.
    void damagedItems_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("kind");
        QByteArray text;
        QRandomGenerator random(11);
        // 50000 letters from 'a' to 'h', from a fixed seed, give the same data in every row and
        // every run.
        while (text.size() < 50000)
            text += char('a' + random.bounded(8));

        // Copy stores the bytes as they are, so the text can be found in the archive; +4 hits the
        // 'C' of "CONTENT", changing the data but not the stored CRC.
        QString crc = archiveOf({ { "good.txt", "fine" }, { "bad.txt", "BAD-CONTENT-HERE" } }, { "-m0=Copy", "-ms=off" });
        QByteArray bytes = fixture::readFile(crc);
        bytes[bytes.indexOf("BAD-CONTENT") + 4] = 'X';
        fixture::writeFile(crc, bytes);
        QTest::newRow("CRC") << crc << "CRC failed";

        // The header is left uncompressed; the byte changed below lies in the archive as written,
        // and the row expects a data error.
        QString data = archiveOf({ { "bad.txt", text } }, { "-m0=LZMA", "-mhc=off" });
        bytes = fixture::readFile(data);
        bytes[132] = char(bytes[132] ^ 0x55);
        fixture::writeFile(data, bytes);
        QTest::newRow("data") << data << "Data error";

        QString method = archiveOf({ { "bad.txt", text } }, { "-m0=Deflate", "-mhc=off" });
        // The row only goes on if the byte sequence was found and replaced in the header; it
        // expects the method to be unsupported.
        QVERIFY(fixture::patchHeader(method, QByteArray::fromHex("03040108"), QByteArray::fromHex("0304017f")));
        QTest::newRow("method") << method << "Unsupported method";

        // The header stays unencrypted, so the item can be listed, while extracting without the
        // password fails on its data.
        QTest::newRow("password") << archiveOf({ { "bad.txt", text } }, { "-pSECRET", "-mhe=off" })
                                  << "Wrong password or encrypted";
    }
    void damagedItems()
    {
        QFETCH(QString, archive);
        QFETCH(QString, kind);
        const QString target = fresh(QStringLiteral("damaged"));
        // Every row fails with the same form of message: the item's name, then the kind.
        QCOMPARE(extractError(archive, target), QStringLiteral("Could not extract bad.txt: %1").arg(kind));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/bad.txt")));

        // The single-item overloads fail the same way.
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&f);
        // The item is looked up by name, since the number and order of entries differ between
        // rows.
        const File bad = *std::find_if(entries.begin(), entries.end(),
                                       [](const File &e) { return e.path == QLatin1String("bad.txt"); });
        const QString single = fresh(QStringLiteral("damagedsingle"));
        try {
            Lib7z::extractFileFromArchive(&f, bad, single);
            QFAIL("a damaged item must not extract");
        } catch (const Lib7z::SevenZipException &e) {
            QCOMPARE(e.message(), QStringLiteral("Could not extract bad.txt: %1").arg(kind));
        }
        QVERIFY(!QFileInfo::exists(single + QStringLiteral("/bad.txt")));
    }

    // Items whose paths would land outside the target folder are refused
    // before anything is written.
    void unsafePaths_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("parent") << "../evil.txt";
        QTest::newRow("parent with backslash") << "..\\evil.txt";
        QTest::newRow("climbing back out") << "z/../../e.t";
        QTest::newRow("absolute") << "/z/evil.txt";
        QTest::newRow("drive letter") << "C:/evil.txt";
        QTest::newRow("a dot folder on the way") << "z/./evil.tx";
        QTest::newRow("starting at a dot") << "./zevil.txt";
    }
    void unsafePaths()
    {
        QFETCH(QString, stored);
        // Every stored path in the rows has 11 characters, as "zz/evil.txt" has, so patching the
        // uncompressed header keeps its size.
        const QString archive = archiveOf({ { "harmless.txt", "ok" }, { "zz/evil.txt", "evil" } }, { "-mhc=off" });
        QVERIFY(fixture::patchHeader(archive, fixture::utf16(QStringLiteral("zz/evil.txt")), fixture::utf16(stored)));
        const QString parent = fresh(QStringLiteral("unsafe"));
        const QString target = parent + QStringLiteral("/target");
        QString shown = stored;
        // Messages show the path with forward slashes, so the backslash row is shown as
        // "../evil.txt".
        shown.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QCOMPARE(extractError(archive, target),
                 QStringLiteral("Refusing to extract %1: the path leaves the target folder").arg(shown));
        QVERIFY(!QFileInfo::exists(target));
        // The parent stays empty: the refusal happens before even the target folder is made.
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // The absolute row must not have written at the real root either.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/z/evil.txt")));

        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        for (const File &entry : Lib7z::listArchive(&f)) {
            if (entry.path != shown)
                continue;
            // The single-item overload refuses the same entry.
            QVERIFY_EXCEPTION_THROWN(Lib7z::extractFileFromArchive(&f, entry, target), Lib7z::SevenZipException);
        }
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Whatever an earlier run or another user left at an item's path is
    // replaced or refused; nothing is written through a link.
    void whatStandsAtAnItemsPath_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("error"); // %1: the planted path; empty: success
        QTest::newRow("symbolic link to a file outside") << "file link" << "";
        QTest::newRow("hard link to a file outside") << "hard link" << "";
        QTest::newRow("link to a folder outside, as a folder entry")
            << "folder link for entry" << "Refusing to write through the link %1";
        QTest::newRow("link to a folder outside, on the way to a file")
            << "folder link on the way" << "Refusing to write through the link %1";
        QTest::newRow("file where a folder entry goes") << "file for entry" << "Path exists but is not a folder: %1";
        QTest::newRow("read-only file and folder of an earlier run") << "earlier run" << "";
    }
    void whatStandsAtAnItemsPath()
    {
        QFETCH(QString, planted);
        QFETCH(QString, error);
        const QString base = fresh(QStringLiteral("planted"));
        const QString outside = base + QStringLiteral("/outside");
        fixture::writeFile(outside + QStringLiteral("/victim.txt"), "precious");
        fixture::writeFile(outside + QStringLiteral("/dir/kept.txt"), "kept");
        // Giving the outside folder fixed permissions lets the snapshot compare below also catch
        // permissions changed through a link.
        QVERIFY(QFile::setPermissions(outside + QStringLiteral("/dir"), QFile::ReadOwner | QFile::WriteOwner
                                          | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        // Everything outside, with permissions, is compared after the extraction to prove nothing
        // was written through a planted path.
        const QStringList outsideBefore = fixture::describe(fixture::snapshot(outside), false);
        const QString target = base + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target));

        QString archive;
        QString plantedPath = target + QStringLiteral("/a.txt");
        if (planted == QLatin1String("file link")) {
            archive = archiveOf({ { "a.txt", "new" } }, {});
            QVERIFY(QFile::link(outside + QStringLiteral("/victim.txt"), plantedPath));
        } else if (planted == QLatin1String("hard link")) {
            archive = archiveOf({ { "a.txt", "new" } }, {});
            // A hard link shares the victim's data, so writing into it in place would change
            // victim.txt.
            QCOMPARE(::link(QFile::encodeName(outside + QStringLiteral("/victim.txt")).constData(),
                            QFile::encodeName(plantedPath).constData()),
                     0);
        } else if (planted == QLatin1String("folder link for entry")) {
            archive = archiveOf({ { "d/", QByteArray() } }, {});
            plantedPath = target + QStringLiteral("/d");
            QVERIFY(QFile::link(outside + QStringLiteral("/dir"), plantedPath));
        } else if (planted == QLatin1String("folder link on the way")) {
            archive = archiveOf({ { "d/f.txt", "new" } }, {});
            plantedPath = target + QStringLiteral("/d");
            QVERIFY(QFile::link(outside + QStringLiteral("/dir"), plantedPath));
        } else if (planted == QLatin1String("file for entry")) {
            archive = archiveOf({ { "d/", QByteArray() } }, {});
            plantedPath = target + QStringLiteral("/d");
            fixture::writeFile(plantedPath, "precious");
        } else {
            // This branch extracts once to leave a read-only folder and file at the item's path,
            // then checks the folder really lost its write permission.
            const QString root = fresh(QStringLiteral("src"));
            fixture::writeFile(root + QStringLiteral("/ro/f.txt"), "read-only");
            QVERIFY(QFile::setPermissions(root + QStringLiteral("/ro/f.txt"), QFile::ReadOwner | QFile::ReadGroup));
            QVERIFY(QFile::setPermissions(root + QStringLiteral("/ro"), QFile::ReadOwner | QFile::ExeOwner));
            archive = root + QStringLiteral(".7z");
            QVERIFY(fixture::run7zz({ "a", "-bd", archive, "ro" }, root));
            QCOMPARE(extractError(archive, target), QString());
            QVERIFY(!(QFile::permissions(target + QStringLiteral("/ro")) & QFile::WriteOwner));
        }
        QVERIFY(!archive.isEmpty());
        // Kept so the refused rows can check that the planted path still holds what it held
        // before.
        const QByteArray plantedBefore = fixture::readFile(plantedPath);

        {
            // As root too, read-only has to hold as on Windows.
            fixture::WithoutPermissionOverride asAnyone;
            QVERIFY(asAnyone.active());
            QCOMPARE(extractError(archive, target),
                     error.isEmpty() ? QString() : error.arg(QFileInfo(plantedPath).absoluteFilePath()));
        }
        // Whatever the row, nothing outside the target changed.
        QCOMPARE(fixture::describe(fixture::snapshot(outside), false), outsideBefore);
        if (planted == QLatin1String("earlier run")) {
            QCOMPARE(fixture::readFile(target + QStringLiteral("/ro/f.txt")), QByteArray("read-only"));
            // The second run over the read-only leftovers succeeded and left the folder read-only.
            QCOMPARE(QFile::permissions(target + QStringLiteral("/ro")) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
                     QFile::ReadOwner | QFile::ExeOwner);
            // Owner write permission is given back so the temporary folder can delete the contents
            // when the test ends.
            QFile::setPermissions(target + QStringLiteral("/ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else if (error.isEmpty()) {
            // The link is replaced by a file of its own.
            QVERIFY(!QFileInfo(plantedPath).isSymLink());
            // The planted link was replaced by a file holding the new data, while the victim it
            // pointed to is unchanged.
            QCOMPARE(fixture::readFile(plantedPath), QByteArray("new"));
            QCOMPARE(fixture::readFile(outside + QStringLiteral("/victim.txt")), QByteArray("precious"));
        } else {
            QCOMPARE(fixture::readFile(plantedPath), plantedBefore);
        }
    }

    // Folder entries that name the target folder itself, or cannot be made.
    void refusedFolderEntries_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error"); // %1: the target folder
        QTest::newRow("the target folder itself") << "."
                                                  << "Refusing to extract .: the path leaves the target folder";
        // A 299-character name; the row expects creating this folder to fail.
        const QString tooLong(299, QLatin1Char('x'));
        QTest::newRow("a name too long for the system") << tooLong << "Could not create folder: %1/" + tooLong;
    }
    void refusedFolderEntries()
    {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        // A folder entry first stored under a name of the same length.
        QString original;
        // The placeholder alternates a CJK character and '/' up to the stored name's length, e.g.
        // one character for "." and 150 characters with 149 slashes for the long name, so the
        // UTF-16 patch keeps the header's size.
        for (int i = 0; i < stored.size(); ++i)
            original += i % 2 ? QLatin1Char('/') : QChar(0x4E2D);
        const QString root = fresh(QStringLiteral("src"));
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + original));
        QVERIFY(QFile::setPermissions(root + QLatin1Char('/') + original, QFile::ReadOwner | QFile::ExeOwner));
        const QString archive = root + QStringLiteral(".7z");
        // Only the first path part is given to 7zz, which archives the whole chain below it.
        QVERIFY(fixture::run7zz({ "a", "-bd", "-mhc=off", archive, original.section(QLatin1Char('/'), 0, 0) }, root));
        // Two zero bytes end each name, so the patch matches the whole stored name and not a
        // prefix of a longer one.
        QVERIFY(fixture::patchHeader(archive, fixture::utf16(original) + QByteArray(2, '\0'),
                                     fixture::utf16(stored) + QByteArray(2, '\0')));

        const QString target = fresh(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        const QFile::Permissions before = QFile::permissions(target);
        // Only the row with a placeholder gets the target's absolute path filled in.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(QFileInfo(target).absoluteFilePath());
        QCOMPARE(extractError(archive, target), error);
        QCOMPARE(QFile::permissions(target), before);
    }

    // A stored symbolic link is not made into a file holding the link text.
    void symbolicLinks()
    {
        const QString root = fresh(QStringLiteral("links"));
        fixture::writeFile(root + QStringLiteral("/target.txt"), "target");
        QVERIFY(QFile::link(QStringLiteral("target.txt"), root + QStringLiteral("/link")));
        // -snl makes 7zz store the link itself rather than the file it points to.
        QVERIFY(fixture::run7zz({ "a", "-bd", "-snl", root + QStringLiteral(".7z"), "link" }, root));
        const QString target = fresh(QStringLiteral("linked"));
        const QString link = QFileInfo(target + QStringLiteral("/link")).absoluteFilePath();
        QCOMPARE(extractError(root + QStringLiteral(".7z"), target),
                 QStringLiteral("Creating a link from archive is not implemented for windows. Link filename: %1").arg(link));
        // After the refusal, neither a file nor a link is left at the link's path.
        QVERIFY(!QFileInfo::exists(link));
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // Every failure reports its own cause, not an earlier one's.
    void messagesBelongToTheirFailure()
    {
        const QString crc = archiveOf({ { "bad.txt", "BAD-CONTENT-HERE" } }, { "-m0=Copy" });
        QByteArray bytes = fixture::readFile(crc);
        bytes[bytes.indexOf("BAD-CONTENT") + 4] = 'X';
        fixture::writeFile(crc, bytes);
        // The first extraction fails with a CRC error; the second must then report its own E_FAIL
        // and not this text.
        QCOMPARE(extractError(crc, fresh(QStringLiteral("first"))), QStringLiteral("Could not extract bad.txt: CRC failed"));

        const QString good = archiveOf({ { "good.txt", "fine" } }, {});
        Recorder refuse;
        refuse.accept = false;
        QCOMPARE(extractError(good, fresh(QStringLiteral("second")), &refuse), QStringLiteral("internal code: E_FAIL"));
    }

    // Two extractions at once, failing for different reasons: each reports
    // its own cause, however the two interleave.
    void concurrentFailuresKeepTheirOwnText()
    {
        const QString crc = archiveOf({ { "bad.txt", "BAD-CONTENT-HERE" } }, { "-m0=Copy" });
        QByteArray bytes = fixture::readFile(crc);
        bytes[bytes.indexOf("BAD-CONTENT") + 4] = 'X';
        fixture::writeFile(crc, bytes);
        const QString crcText = QStringLiteral("Could not extract bad.txt: CRC failed");

        const QString blocked = archiveOf({ { "d/f.txt", "fine" } }, {});
        const QString blockedTarget = fresh(QStringLiteral("blocked"));
        // A plain file named d in the target blocks the folder that d/f.txt needs.
        fixture::writeFile(blockedTarget + QStringLiteral("/d"), "in the way");
        const QString blockedText = QStringLiteral("Path exists but is not a folder: %1")
                                        .arg(QFileInfo(blockedTarget + QStringLiteral("/d")).absoluteFilePath());

        // Many rounds on two threads give the failures many chances to interleave; each thread
        // collects its wrong texts in its own list.
        const int rounds = 5000;
        const QString crcTarget = fresh(QStringLiteral("crc"));
        auto loop = [rounds](const QString &archive, const QString &target, const QString &expected,
                             QStringList *wrong) {
            for (int i = 0; i < rounds; ++i) {
                const QString text = extractError(archive, target);
                // Only texts that differ from the expected one are kept, so the check below can
                // report how many there were and the first of them.
                if (text != expected)
                    *wrong << text;
            }
        };
        QStringList wrongCrc, wrongBlocked;
        std::thread a(loop, crc, crcTarget, crcText, &wrongCrc);
        std::thread b(loop, blocked, blockedTarget, blockedText, &wrongBlocked);
        a.join();
        b.join();
        QVERIFY2(wrongCrc.isEmpty(), qPrintable(QStringLiteral("%1 of %2 CRC failures said: %3")
                                                    .arg(wrongCrc.size()).arg(rounds).arg(wrongCrc.value(0))));
        QVERIFY2(wrongBlocked.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 blocked extractions said: %3")
                                .arg(wrongBlocked.size()).arg(rounds).arg(wrongBlocked.value(0))));
    }

    void resultMessages_data()
    {
        QTest::addColumn<qint32>("code");
        QTest::addColumn<QString>("text");
        // Each row pairs a well-known HRESULT with the text resultMessage gives when no error text
        // is stored.
        QTest::newRow("E_NOTIMPL") << qint32(0x80004001u) << "internal code: E_NOTIMPL";
        QTest::newRow("E_NOINTERFACE") << qint32(0x80004002u) << "internal code: E_NOINTERFACE";
        QTest::newRow("E_ABORT") << qint32(0x80004004u) << "internal code: E_ABORT";
        QTest::newRow("E_FAIL") << qint32(0x80004005u) << "internal code: E_FAIL";
        QTest::newRow("STG_E_INVALIDFUNCTION") << qint32(0x80030001u) << "internal code: STG_E_INVALIDFUNCTION";
        QTest::newRow("E_OUTOFMEMORY") << qint32(0x8007000Eu) << "not enough memory";
        QTest::newRow("E_INVALIDARG") << qint32(0x80070057u) << "internal code: E_INVALIDARG";
        // A code without its own text is shown as a signed number: 0x80070005 is 2147942405, and
        // minus 2^32 that is -2147024891.
        QTest::newRow("other") << qint32(0x80070005u) << "Error: -2147024891";
    }
    void resultMessages()
    {
        QFETCH(qint32, code);
        QFETCH(QString, text);
        // With no stored text, resultMessage describes the code itself.
        Lib7z::clearLastErrorText();
        QCOMPARE(Lib7z::resultMessage(code), text);
        // Once a text is stored, resultMessage returns it whatever the code, and the text is
        // cleared afterwards so later tests do not inherit it.
        Lib7z::setLastErrorText(QStringLiteral("stored"));
        QCOMPARE(Lib7z::resultMessage(code), QStringLiteral("stored"));
        Lib7z::clearLastErrorText();
    }
};

QTEST_GUILESS_MAIN(TestExtract)
#include "tst_lib7z_extract.moc"
