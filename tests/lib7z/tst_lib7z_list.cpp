// Listing, the per-device cache, format detection and the entry record.
#include "lib7zfixture.h"

#include "lib7z/internal.h"

#include <QTemporaryDir>

using Lib7z::File;

// Listing tests over archives built with the external 7zz and xz tools, compared against a
// snapshot of the source tree.
class TestList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString tree;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Returns the SevenZipException message of a failed listing, "cannot open" if the file itself
    // will not open, or an empty string when listing succeeds.
    static QString listError(const QString &archive)
    {
        QFile f(archive);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot open");
        try {
            Lib7z::listArchive(&f);
        } catch (const Lib7z::SevenZipException &e) {
            return e.message();
        }
        return QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Lib7z::init();
        tree = path(QStringLiteral("tree"));
        fixture::makeTree(tree);
        // Built from inside the tree, so entry paths match the snapshot's relative keys.
        QVERIFY(fixture::run7zz({ "a", "-bd", path("tree.7z"), "." }, tree));
    }

    void listingMatchesTheTree()
    {
        QFile f(path(QStringLiteral("tree.7z")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&f);
        const QMap<QString, fixture::Node> expected = fixture::snapshot(tree);
        QCOMPARE(entries.size(), expected.size());
        for (int j = 0; j < entries.size(); ++j) {
            const File &e = entries[j];
            // Top-level entries have x 0 and y equal to their index in the listing.
            QCOMPARE(e.itemLocation, QPoint(0, j));
            QVERIFY2(expected.contains(e.path), qPrintable(e.path));
            const fixture::Node &n = expected[e.path];
            QCOMPARE(e.isDirectory, n.isDir);
            // Directories report unpacked size 0, whatever the snapshot stores.
            QCOMPARE(qint64(e.unpackedSize), n.isDir ? 0 : n.size);
            QCOMPARE(fixture::modeOf(e.permissions), n.mode);
            if (!n.isDir) {
                // The division and subtraction turn the snapshot's stored time into Unix seconds
                // for fromSecsSinceEpoch; the listing must give that moment in local time.
                const qint64 seconds = qint64(n.modified / 10000000ULL) - 11644473600LL;
                QCOMPARE(e.modificationTime, QDateTime::fromSecsSinceEpoch(seconds));
                QCOMPARE(e.modificationTime.timeSpec(), Qt::LocalTime);
            }
        }
    }

    void folderAndFile()
    {
        const QString root = path(QStringLiteral("small"));
        fixture::writeFile(root + QStringLiteral("/d/f.txt"), "12345");
        // Archiving "d" from root stores the folder as "d" and its file as "d/f.txt", folder
        // first.
        QVERIFY(fixture::run7zz({ "a", "-bd", path("small.7z"), "d" }, root));
        QFile f(path(QStringLiteral("small.7z")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&f);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].path, QStringLiteral("d"));
        QVERIFY(entries[0].isDirectory);
        QCOMPARE(entries[0].unpackedSize, 0ull);
        QCOMPARE(entries[0].itemLocation, QPoint(0, 0));
        QCOMPARE(entries[1].path, QStringLiteral("d/f.txt"));
        QVERIFY(!entries[1].isDirectory);
        QCOMPARE(entries[1].unpackedSize, 5ull);
        QVERIFY(entries[1].packedSize > 0);
        QCOMPARE(entries[1].itemLocation, QPoint(0, 1));
    }

    // An xz holding a 7z opens as two levels; a plain lzma stream (no
    // signature) is found from its content.
    void stackedAndSignatureless()
    {
        // Compresses tree.7z into an xz stream, so the archive holds a single file that is itself
        // an archive.
        QVERIFY(fixture::run7zz({ "a", "-bd", "-txz", path("tree.7z.xz"), path("tree.7z") }));
        QFile xz(path(QStringLiteral("tree.7z.xz")));
        QVERIFY(xz.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&xz);
        QVERIFY(entries.size() > 2);
        // The xz level lists first as (0, 0) and the 7z entries follow at level 1, so the total is
        // one plus the tree's entry count.
        QCOMPARE(entries[0].path, QStringLiteral("tree.7z"));
        QCOMPARE(entries[0].itemLocation, QPoint(0, 0));
        QCOMPARE(qint64(entries[0].unpackedSize), QFileInfo(path("tree.7z")).size());
        QVERIFY(!entries[0].modificationTime.isValid()); // xz stores no time
        QCOMPARE(entries[1].itemLocation, QPoint(1, 0));
        QCOMPARE(entries.size(), 1 + fixture::snapshot(tree).size());

        fixture::writeFile(path("plain.txt"), QByteArray(5000, 'z'));
        QProcess lzma;
        // Needs the xz tool on the path; -k keeps plain.txt and writes plain.txt.lzma beside it.
        lzma.start(QStringLiteral("xz"), { "--format=lzma", "-k", path("plain.txt") });
        QVERIFY(lzma.waitForFinished() && lzma.exitCode() == 0);
        QFile f(path(QStringLiteral("plain.txt.lzma")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<File> plain = Lib7z::listArchive(&f);
        QCOMPARE(plain.size(), 1);
        // The single entry carries the archive's name without its .lzma suffix.
        QCOMPARE(plain[0].path, QStringLiteral("plain.txt"));
    }

    // Entries without stored times list with an invalid time.
    void entriesWithoutTimes()
    {
        // -mtm=off stores no modification times, so every entry, files and folders alike, must
        // list an invalid QDateTime rather than a default date.
        QVERIFY(fixture::run7zz({ "a", "-bd", "-mtm=off", path("notimes.7z"), "docs" }, tree));
        QFile f(path(QStringLiteral("notimes.7z")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&f);
        QVERIFY(!entries.isEmpty());
        for (const File &e : entries)
            QVERIFY2(!e.modificationTime.isValid(), qPrintable(e.path));
    }

    // Each row must fail to open: plain text, an empty file, only the 7z signature, and the first
    // 200 bytes of a real archive. The last row reads tree.7z, which initTestCase has already
    // written.
    void notAnArchive_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("hello, this is plain text\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("7z signature only") << QByteArray::fromHex("377abcaf271c");
        QTest::newRow("truncated 7z") << fixture::readFile(dir.filePath("tree.7z")).left(200);
    }
    void notAnArchive()
    {
        QFETCH(QByteArray, content);
        const QString name = path(QStringLiteral("bad.bin"));
        fixture::writeFile(name, content);
        // Every bad input gets the same message, and the path overload of isSupportedArchive
        // rejects it too.
        QCOMPARE(listError(name), QStringLiteral("Could not open archive"));
        QVERIFY(!Lib7z::isSupportedArchive(name));
    }

    void cacheFollowsTheDevice()
    {
        // Counts are compared to this starting value, so records left by other devices do not
        // matter.
        const int before = Lib7z::cachedArchiveCount();
        auto *f = new QFile(path(QStringLiteral("tree.7z")));
        QVERIFY(f->open(QIODevice::ReadOnly));
        const QVector<File> first = Lib7z::listArchive(f);
        QCOMPARE(Lib7z::cachedArchiveCount(), before + 1);
        Lib7z::OpenArchiveInfo *entry = Lib7z::forDevice(f);
        f->close(); // closing keeps the entry
        // The closed device still lists from the cache, with the same entries and the same record.
        QCOMPARE(Lib7z::listArchive(f), first);
        QCOMPARE(Lib7z::forDevice(f), entry);
        QCOMPARE(Lib7z::cachedArchiveCount(), before + 1);
        // Deleting the device drops its record.
        delete f;
        QCOMPARE(Lib7z::cachedArchiveCount(), before);

        // A failed open leaves nothing behind.
        QFile text(path(QStringLiteral("text.txt")));
        fixture::writeFile(text.fileName(), "not an archive");
        QVERIFY(text.open(QIODevice::ReadOnly));
        // A device that fails to open adds no record.
        QVERIFY_EXCEPTION_THROWN(Lib7z::listArchive(&text), Lib7z::SevenZipException);
        QCOMPARE(Lib7z::cachedArchiveCount(), before);
    }

    // isSupportedArchive restores the position it found, whatever the answer; the path overload
    // gives false for a missing file.
    void isSupportedKeepsThePosition()
    {
        QFile archive(path(QStringLiteral("tree.7z")));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.seek(3));
        QVERIFY(Lib7z::isSupportedArchive(&archive));
        QCOMPARE(archive.pos(), qint64(3));
        QFile text(path(QStringLiteral("text.txt")));
        fixture::writeFile(text.fileName(), "not an archive at all");
        QVERIFY(text.open(QIODevice::ReadOnly));
        QVERIFY(text.seek(5));
        QVERIFY(!Lib7z::isSupportedArchive(&text));
        QCOMPARE(text.pos(), qint64(5));
        QVERIFY(!Lib7z::isSupportedArchive(path(QStringLiteral("no such file"))));
        QVERIFY(Lib7z::isSupportedArchive(path(QStringLiteral("tree.7z"))));
    }

    void permissionsFromAttributes_data()
    {
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<int>("flags");
        // The mode in the upper 16 bits counts only with the 0x8000 bit set in the low half, as
        // the "mode without flag" row shows. The expected flags use QFile's User, Group and Other
        // hex digits, so mode 755 maps to 0x755.
        QTest::newRow("no Unix bit") << 0x20u << 0;
        QTest::newRow("0755") << ((0100755u << 16) | 0x8020u) << 0x755;
        QTest::newRow("0640 folder") << ((040640u << 16) | 0x8010u) << 0x640;
        QTest::newRow("mode without flag") << (0100755u << 16) << 0;
    }
    void permissionsFromAttributes()
    {
        QFETCH(quint32, attributes);
        QFETCH(int, flags);
        QCOMPARE(int(Lib7z::permissionsFromAttributes(attributes)), flags);
    }

    void entryComparisons()
    {
        File a;
        a.path = QStringLiteral("x");
        a.unpackedSize = 3;
        a.permissions = QFile::ReadOwner;
        File b = a;
        b.itemLocation = QPoint(4, 5);
        // Equality ignores itemLocation.
        QVERIFY(a == b);
        b.permissions = QFile::Permissions(-1);
        // A permissions value with every bit set still compares equal to ReadOwner, while a
        // different single flag does not.
        QVERIFY(a == b);
        b.permissions = QFile::ReadOther;
        QVERIFY(!(a == b));

        File dir = a;
        dir.isDirectory = true;
        QVector<File> mixed { dir, a };
        // With equal paths a file sorts before a directory.
        std::sort(mixed.begin(), mixed.end());
        QVERIFY(!mixed[0].isDirectory);

        File c = a;
        c.path = QStringLiteral("a");
        // Otherwise entries order by path, and no entry is less than itself.
        QVERIFY(c < a);
        QVERIFY(!(a < a));

        File parent = dir;
        File child = a;
        child.path = QStringLiteral("x/child");
        File grandchild = a;
        grandchild.path = QStringLiteral("x/child/g");
        child.children << grandchild;
        parent.children << child;
        // Preorder yields the parent first, then child, then grandchild, giving 3.
        const QVector<File> order = parent.subtreeInPreorder();
        QCOMPARE(order.size(), 3);
        QCOMPARE(order[1].path, child.path);
        QCOMPARE(order[2].path, grandchild.path);
    }

    void formatKeyValuePairs()
    {
        // Arguments alternate key and value, and pairs join with ", ". No arguments give an empty
        // array, and a trailing key without a value is dropped.
        QCOMPARE(Lib7z::formatKeyValuePairs({ "a", 1, "b", 2 }), QByteArray("a = 1, b = 2"));
        QCOMPARE(Lib7z::formatKeyValuePairs({}), QByteArray());
        QCOMPARE(Lib7z::formatKeyValuePairs({ "a", 1, "dangling" }), QByteArray("a = 1"));
    }
};

QTEST_GUILESS_MAIN(TestList)
#include "tst_lib7z_list.moc"
