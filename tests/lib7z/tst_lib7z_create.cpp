// Archive creation: what the library writes must satisfy the reference
// archiver and unpack to the same tree.
#include "lib7zfixture.h"

#include "lib7z/internal.h"
#include "lib7z/updatecallback.h"

#include <QTemporaryDir>

namespace {

// Records what the library reports during creation so a test can check it afterwards; each
// override answers Ok unless the cancel flag is set.
class Watcher : public Lib7z::UpdateCallbackImpl
{
public:
    // A missing source is only recorded, and answering Ok lets creation go on with the remaining
    // sources instead of failing.
    Lib7z::HRESULT CanNotFindError(const QString &name, quint32) override
    {
        missing << name;
        return Lib7z::Result::Ok;
    }
    // Runs when the library starts writing its temporary file, so QFileInfo::exists here tells
    // whether that file is already on disk while the archive is being written.
    Lib7z::HRESULT StartArchive(const QString &name, bool) override
    {
        tempName = name;
        tempExistedWhileWriting = QFileInfo::exists(name);
        return Lib7z::Result::Ok;
    }
    // Returning Abort while cancel is set makes the library stop the creation; the failures test
    // relies on this to get an E_ABORT message.
    Lib7z::HRESULT CheckBreak() override { return cancel ? Lib7z::Result::Abort : Lib7z::Result::Ok; }

    QStringList missing;
    QString tempName;
    bool tempExistedWhileWriting = false;
    bool cancel = false;
};

// Wraps a Watcher so the test keeps direct access to its recorded fields while the library works
// through implementation().
class WatchingCallback : public Lib7z::UpdateCallback
{
public:
    // The AddRef here and the Release in the destructor keep the reference count balanced, so the
    // Watcher stays alive for as long as this wrapper and its fields can be read after
    // createArchive returns.
    WatchingCallback() : watcher(new Watcher) { watcher->AddRef(); }
    ~WatchingCallback() override { watcher->Release(); }
    Lib7z::UpdateCallbackImpl *implementation() const override { return watcher; }
    Watcher *watcher;
};

// Returns the SevenZipException message of a failed creation, or an empty string on success, so
// tests can compare the text directly; a file that cannot be opened gets a message of its own.
QString createError(const QString &archive, const QStringList &sources, Lib7z::UpdateCallback *callback = nullptr)
{
    QFile f(archive);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot open the archive");
    try {
        Lib7z::createArchive(&f, sources, callback);
    } catch (const Lib7z::SevenZipException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestCreate : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString tree;
    int counter = 0;
    // The counter keeps every path distinct within a run, e.g. fresh("made") gives dir/made1 and
    // the next call dir/made2, so no test reuses another's output.
    QString fresh(const QString &stem) { return dir.filePath(stem + QString::number(++counter)); }

private Q_SLOTS:
    void initTestCase()
    {
        // The library is initialised once, before any test creates or lists an archive.
        Lib7z::init();
        tree = dir.filePath(QStringLiteral("tree"));
        fixture::makeTree(tree);
        // Reading a file may move its access time once (relatime); let that
        // happen before the times are compared.
        fixture::snapshot(tree);
    }

    // Passes 7zz t, stores creation and access times, and unpacks with 7zz x
    // to the tree it was made from.
    void theReferenceAgrees()
    {
        // Snapshot and creation use the same tree, so the snapshot is the expected content.
        const QString archive = fresh(QStringLiteral("made")) + QStringLiteral(".7z");
        const QMap<QString, fixture::Node> before = fixture::snapshot(tree);
        QCOMPARE(createError(archive, { tree }), QString());
        QVERIFY(fixture::run7zz({ "t", archive }));
        QByteArray listing;
        QVERIFY(fixture::run7zz({ "l", "-slt", archive }, QString(), &listing));
        // before holds one node per file below the tree, so a tree with 6 files gives 7 stored
        // items and 8 Path lines in the 7zz listing.
        const int files = before.size() + 1; // and the folder itself
        QCOMPARE(listing.count("\nPath = "), files + 1); // the archive's own line too
        QCOMPARE(listing.count("\nCreated = "), files);
        QCOMPARE(listing.count("\nAccessed = "), files);

        const QString unpacked = fresh(QStringLiteral("unpacked"));
        QVERIFY(fixture::run7zz({ "x", "-bd", "-o" + unpacked, archive }));
        // Unpacking with 7zz to a fresh folder puts the content under unpacked/tree, because the
        // source folder is stored by its own name.
        QCOMPARE(fixture::describe(fixture::snapshot(unpacked + QStringLiteral("/tree")), true),
                 fixture::describe(before, true));

        // And our own listing: the folder and its files with their times.
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<Lib7z::File> entries = Lib7z::listArchive(&f);
        QCOMPARE(entries.size(), files);
        for (const Lib7z::File &e : entries) {
            // Every stored path is the folder name itself or lies below it, so no absolute or
            // parent path leaked into the archive.
            QVERIFY2(e.path == QLatin1String("tree") || e.path.startsWith(QLatin1String("tree/")), qPrintable(e.path));
            if (e.isDirectory)
                continue;
            // mid(5) drops the five characters of "tree/", e.g. "tree/docs/readme.txt" becomes
            // "docs/readme.txt", the key the snapshot uses.
            const fixture::Node n = before.value(e.path.mid(5));
            QCOMPARE(qint64(e.unpackedSize), n.size);
            // The snapshot's time is treated as 100-nanosecond ticks since 1601: dividing by
            // 10000000 gives seconds, and subtracting 11644473600 seconds moves the origin to
            // 1970, the origin toSecsSinceEpoch counts from.
            QCOMPARE(e.modificationTime.toSecsSinceEpoch(), qint64(n.modified / 10000000ULL) - 11644473600LL);
        }
    }

    // Several sources, a folder's contents through ".", and the archive
    // written at the device's position.
    void sourcesAndPosition()
    {
        // No .7z suffix: the file begins with a six-byte prefix, so it only becomes a readable
        // archive once the prefix is removed.
        const QString archive = fresh(QStringLiteral("positioned"));
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("PREFIX"), qint64(6));
        Lib7z::createArchive(&f, { tree + QStringLiteral("/docs/readme.txt"), tree + QStringLiteral("/bin") });
        // createArchive leaves the device open, so the caller still owns it and closes it here.
        QVERIFY(f.isOpen());
        f.close();
        const QByteArray bytes = fixture::readFile(archive);
        QVERIFY(bytes.startsWith("PREFIX"));
        const QString rest = archive + QStringLiteral(".7z");
        // The bytes after the prefix are saved as a file of their own, so listing them proves that
        // the archive started at the device's position.
        fixture::writeFile(rest, bytes.mid(6));
        QFile r(rest);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QStringList paths;
        for (const Lib7z::File &e : Lib7z::listArchive(&r))
            paths << e.path;
        paths.sort();
        // A file source is stored under its base name only, while a folder source is stored with
        // its own name and its contents below it.
        QCOMPARE(paths, (QStringList { "bin", "bin/random.bin", "bin/tool", "readme.txt" }));
    }

    // Relative, absolute and file sources store the paths the reference
    // archiver stores for them.
    void sourceFormsStoreLikeTheReference_data()
    {
        // Each row's '@' is replaced by the working folder before use, so the absolute rows point
        // at files that exist.
        QTest::addColumn<QString>("source"); // @: the absolute working folder
        QTest::newRow("relative folder") << "src";
        QTest::newRow("./folder") << "./src";
        QTest::newRow("folder in a folder") << "a/b";
        QTest::newRow("trailing slash") << "src/";
        QTest::newRow("climbing out and back") << "../work/src";
        QTest::newRow("absolute folder") << "@/a/b";
        QTest::newRow("relative file") << "src/a.txt";
        QTest::newRow("absolute file") << "@/src/a.txt";
    }
    void sourceFormsStoreLikeTheReference()
    {
        QFETCH(QString, source);
        // Each row gets its own working folder holding src/a.txt and a/b/c/q.txt, so every source
        // form has something real to name.
        const QString work = fresh(QStringLiteral("forms")) + QStringLiteral("/work");
        fixture::writeFile(work + QStringLiteral("/src/a.txt"), "a");
        fixture::writeFile(work + QStringLiteral("/a/b/c/q.txt"), "q");
        source.replace(QLatin1Char('@'), work);

        // A failed listing returns a one-element list naming the archive, so the final comparison
        // fails with a readable message instead of an empty list.
        auto storedPaths = [](const QString &archive) {
            QByteArray listing;
            if (!fixture::run7zz({ "l", "-slt", archive }, QString(), &listing))
                return QStringList { QStringLiteral("7zz cannot list ") + archive };
            QStringList paths;
            for (const QByteArray &line : listing.split('\n')) {
                if (line.startsWith("Path = "))
                    paths << QString::fromUtf8(line.mid(7));
            }
            paths.removeFirst(); // the archive itself
            paths.sort();
            return paths;
        };
        // Both archives are written beside the working folder rather than inside it, so neither
        // ends up among the sources it archives.
        const QString reference = work + QStringLiteral("/../reference.7z");
        QVERIFY(fixture::run7zz({ "a", "-bd", reference, source }, work));

        const QString ours = work + QStringLiteral("/../ours.7z");
        // Changing into the working folder lets relative sources resolve as they do for 7zz run
        // there; the folder is restored before the checks, so a failing check does not leave the
        // process in it.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        const QString error = createError(ours, { source });
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(error, QString());
        QCOMPARE(storedPaths(ours), storedPaths(reference));
    }

    // The library reads the sources from threads of its own: no Qt object may
    // be made there (see ObjectsOffThread).
    void noQtObjectsOnTheLibrarysThreads()
    {
        const QString archive = fresh(QStringLiteral("threads")) + QStringLiteral(".7z");
        {
            fixture::ObjectsOffThread offThread;
            QCOMPARE(createError(archive, { tree }), QString());
            // The count is read inside the scope, while ObjectsOffThread still watches.
            QCOMPARE(offThread.count(), 0);
        }
        QVERIFY(fixture::run7zz({ "t", archive }));
    }

    // The temporary file stays reserved while the archive is written, and is
    // gone afterwards; a missing source is told to the callback.
    void temporaryFileAndMissingSources()
    {
        WatchingCallback callback;
        const QString missing = tree + QStringLiteral("/not-there");
        const QString archive = fresh(QStringLiteral("watched")) + QStringLiteral(".7z");
        // The missing source comes first, so the docs folder after it is still archived and the
        // result is a valid archive.
        QCOMPARE(createError(archive, { missing, tree + QStringLiteral("/docs") }, &callback), QString());
        QCOMPARE(callback.watcher->missing, QStringList { missing });
        QVERIFY(!callback.watcher->tempName.isEmpty());
        QVERIFY(callback.watcher->tempExistedWhileWriting);
        QVERIFY(!QFileInfo::exists(callback.watcher->tempName));
        QCOMPARE(callback.watcher->sources(), (QStringList { missing, tree + QStringLiteral("/docs") }));
        QVERIFY(fixture::run7zz({ "t", archive }));
    }

    void failures()
    {
        // A cancel reports its own cause, not an older text.
        Lib7z::setLastErrorText(QStringLiteral("an earlier failure"));
        WatchingCallback cancelling;
        cancelling.watcher->cancel = true;
        const QString message = createError(fresh(QStringLiteral("cancelled")), { tree }, &cancelling);
        QVERIFY2(message.startsWith(QLatin1String("Could not create archive ")), qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1String(". internal code: E_ABORT")), qPrintable(message));
        // A cancelled creation also removes its temporary file.
        QVERIFY(!QFileInfo::exists(cancelling.watcher->tempName));

        const QString twice = fresh(QStringLiteral("twice"));
        fixture::writeFile(twice + QStringLiteral("/a/same.txt"), "a");
        fixture::writeFile(twice + QStringLiteral("/b/same.txt"), "b");
        // Both file sources are stored under their base name (see sourcesAndPosition), so two
        // files named same.txt from different folders collide and creation fails.
        QCOMPARE(createError(fresh(QStringLiteral("dup")), { twice + QStringLiteral("/a/same.txt"), twice + QStringLiteral("/b/same.txt") }),
                 QStringLiteral("Duplicate name in archive: same.txt"));

        // A device that cannot take the bytes.
        QFile readOnly(fresh(QStringLiteral("readonly")));
        fixture::writeFile(readOnly.fileName(), "x");
        // The device is open for reading only, so the first write fails before any byte is taken.
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        try {
            Lib7z::createArchive(&readOnly, { tree + QStringLiteral("/docs") });
            QFAIL("writing into a read-only device must fail");
        } catch (const Lib7z::SevenZipException &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Copy failed. Error: Write failed after 0 bytes: ")),
                     qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCreate)
#include "tst_lib7z_create.moc"
