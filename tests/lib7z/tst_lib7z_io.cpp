// The blocking file helpers, the value layout, the exceptions and the two
// stream adapters.
#include "lib7z/fileio.h"
#include "lib7z/sevenzip/streams.h"

#include "logcapture.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

using namespace QInstaller;
using Lib7z::QIODeviceInStream;
using Lib7z::QIODeviceSequentialOutStream;

// Qt Test class for the blocking file helpers, the length-prefixed value format, the two exception
// types and the QIODevice stream adapters; every slot works on files under one temporary
// directory.
class TestIo : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object is destroyed, so no slot has to clean up the
    // files it creates.
    QTemporaryDir dir;

    // A scratch file, open read-write and empty.
    QFile *scratch(const QString &name)
    {
        // The file gets this object as parent, so it lives until the test object dies. A
        // data-driven slot that reuses a name gets a second QFile on the same path, and Truncate
        // empties it, so each row starts from zero bytes.
        auto *f = new QFile(dir.filePath(name), this);
        // qFatal ends the whole run; QVERIFY cannot be used here because it returns without a
        // value from a function that must return a pointer.
        if (!f->open(QIODevice::ReadWrite | QIODevice::Truncate))
            qFatal("cannot open scratch file");
        return f;
    }
    QFile *scratchWith(const QString &name, const QByteArray &bytes)
    {
        QFile *f = scratch(name);
        f->write(bytes);
        // Writing leaves the position after the bytes; without the rewind every retrieve call in a
        // test would start at the end and see nothing.
        f->seek(0);
        return f;
    }

private Q_SLOTS:
    // Each row names the append/retrieve pair and the exact file content as lowercase hex.
    // Integers are eight little-endian bytes, so 1 is 01 then seven zeros and -2 is fe then seven
    // ff. Strings and arrays are that count followed by the bytes; the é row counts its two UTF-8
    // bytes, not one character. The range row stores 10 and then 0f, that is 25 - 10 = 15, so a
    // range is written as start and length, not start and end.
    void serialisedBytes_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("int64 1") << "int64" << QVariant(qint64(1)) << QByteArray("0100000000000000");
        QTest::newRow("int64 -2") << "int64" << QVariant(qint64(-2)) << QByteArray("feffffffffffffff");
        QTest::newRow("string abc") << "string" << QVariant(QStringLiteral("abc"))
                                    << QByteArray("0300000000000000616263");
        QTest::newRow("empty string") << "string" << QVariant(QString()) << QByteArray("0000000000000000");
        QTest::newRow("non-ASCII string") << "string" << QVariant(QString::fromUtf8("\xC3\xA9"))
                                          << QByteArray("0200000000000000c3a9");
        QTest::newRow("byte array") << "bytes" << QVariant(QByteArray("\x00\x01", 2))
                                    << QByteArray("02000000000000000001");
        QTest::newRow("range 10 to 25") << "range" << QVariant(QPoint(10, 25))
                                        << QByteArray("0a000000000000000f00000000000000");
    }
    // Writes one value to an empty file, checks the bytes, then reads it back from the start and
    // checks that the reader stops exactly at the end of what was written.
    void serialisedBytes()
    {
        QFETCH(QString, op);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, hex);
        QFile *f = scratch(QStringLiteral("bytes"));
        // The last branch serves the "range" rows; the QPoint carries start in x and end in y.
        if (op == QLatin1String("int64"))
            appendInt64(f, value.toLongLong());
        else if (op == QLatin1String("string"))
            appendString(f, value.toString());
        else if (op == QLatin1String("bytes"))
            appendByteArray(f, value.toByteArray());
        else
            appendInt64Range(f, Range<qint64>::fromStartAndEnd(value.toPoint().x(), value.toPoint().y()));
        f->seek(0);
        QCOMPARE(f->readAll().toHex(), hex);

        // And back.
        f->seek(0);
        if (op == QLatin1String("int64")) {
            QCOMPARE(retrieveInt64(f), value.toLongLong());
        } else if (op == QLatin1String("string")) {
            QCOMPARE(retrieveString(f), value.toString());
        } else if (op == QLatin1String("bytes")) {
            QCOMPARE(retrieveByteArray(f), value.toByteArray());
        } else {
            const Range<qint64> r = retrieveInt64Range(f);
            QCOMPARE(r.start(), qint64(value.toPoint().x()));
            QCOMPARE(r.end(), qint64(value.toPoint().y()));
        }
        // Passing here means the retrieve function consumed the whole prefix and payload, neither
        // leaving bytes behind nor reading past them.
        QVERIFY(f->atEnd());
    }

    void retrieveEdges()
    {
        // A stored string ends at its first zero byte.
        QFile *f = scratchWith(QStringLiteral("zero"), QByteArray::fromHex("040000000000000061620063"));
        // The prefix says 4 bytes, 61 62 00 63; decoding stops at the 00, so "ab" comes back.
        QCOMPARE(retrieveString(f), QStringLiteral("ab"));
        // At the end of the device: nothing and no error.
        QCOMPARE(retrieveInt64(f), qint64(0));
        QVERIFY(retrieveByteArray(f).isEmpty());
        // A negative count gives an empty array.
        QFile *g = scratchWith(QStringLiteral("negative"), QByteArray::fromHex("ffffffffffffffff"));
        // Eight ff bytes decode as -1.
        QVERIFY(retrieveByteArray(g).isEmpty());
        // A count no array can hold is refused, not truncated.
        QFile *h = scratchWith(QStringLiteral("huge"), QByteArray::fromHex("0000000001000000"));
        QVERIFY_EXCEPTION_THROWN(retrieveByteArray(h), Error);
        QFile *d = scratchWith(QStringLiteral("data"), "0123456789");
        // retrieveData takes its length from the caller and reads no prefix; a length of 0 returns
        // an empty array.
        QCOMPARE(retrieveData(d, 4), QByteArray("0123"));
        QCOMPARE(retrieveData(d, 0), QByteArray());
    }

    void blockingTransfers()
    {
        QFile *f = scratchWith(QStringLiteral("small"), "abc");
        char buffer[8] = {};
        // Non-positive sizes are returned unchanged and nothing is read or written, which the
        // unchanged position 0 below confirms.
        QCOMPARE(blockingRead(f, buffer, 0), qint64(0));
        QCOMPARE(blockingRead(f, buffer, -5), qint64(-5));
        QCOMPARE(blockingWrite(f, "xyz", -1), qint64(-1));
        QCOMPARE(f->pos(), qint64(0));

        // A file that ends early is an error, not an endless wait.
        try {
            // The file holds 3 bytes and 8 are asked for. The helper throws once the device gives
            // no more, and its message reports how many bytes arrived, then the device's own error
            // text, which is why only the prefix is compared.
            blockingRead(f, buffer, 8);
            QFAIL("a short file must not read as complete");
        } catch (const Error &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Read failed after 3 bytes: ")), qPrintable(e.message()));
        }

        QByteArray data(10000, '\0');
        // i*7 wraps modulo 256 with period 256, so a dropped or repeated block shows up as a
        // mismatch rather than as identical bytes.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7);
        QFile *in = scratchWith(QStringLiteral("in"), data);
        QFile *out = scratch(QStringLiteral("out"));
        // A complete copy returns 0. Sizes of 0 and -3 come back unchanged with no read, so the
        // exhausted input causes no error.
        QCOMPARE(blockingCopy(in, out, 10000), qint64(0));
        out->seek(0);
        QCOMPARE(out->readAll(), data);
        QCOMPARE(blockingCopy(in, out, 0), qint64(0));
        QCOMPARE(blockingCopy(in, out, -3), qint64(-3));

        // appendData: destination first.
        in->seek(0);
        QFile *target = scratch(QStringLiteral("target"));
        // Copies 5 bytes from the source's current position onto the destination.
        appendData(target, in, 5);
        target->seek(0);
        QCOMPARE(target->readAll(), data.left(5));
    }

    void errorsAndTheirLogLines()
    {
        // Collects the log lines emitted while it is alive; each constructed Error writes one.
        LogCapture log;
        QFile missing(dir.filePath(QStringLiteral("no/such/file")));
        try {
            // The path lies in a folder that does not exist, so opening fails, and the message
            // carries the file name and the device's errorString.
            openForRead(&missing);
            QFAIL("opening a missing file must throw");
        } catch (const Error &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Cannot open file %1 for reading: %2").arg(missing.fileName(), missing.errorString()));
            // what() yields a fixed text; the detail is only in message().
            QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Unknown exception"));
        }
        QCOMPARE(log.messages().size(), 1);
        QVERIFY2(log.messages().first().startsWith(QLatin1String("create Error-Exception: \"Cannot open file ")),
                 qPrintable(log.messages().first()));
        // The write and append openers fail on the same missing folder.
        QVERIFY_EXCEPTION_THROWN(openForWrite(&missing), Error);
        QVERIFY_EXCEPTION_THROWN(openForAppend(&missing), Error);

        // A failing copy wraps the inner error: two lines.
        log.clear();
        QFile *in = scratchWith(QStringLiteral("short"), "abc");
        QFile *out = scratch(QStringLiteral("copy"));
        try {
            // Only 3 of 10 bytes exist. The inner read Error is wrapped in a copy Error whose
            // message is "Copy failed. Error: " plus the inner message, so two Errors are
            // constructed and two lines logged.
            blockingCopy(in, out, 10);
            QFAIL("copying past the end must throw");
        } catch (const Error &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Copy failed. Error: Read failed after 3 bytes: ")),
                     qPrintable(e.message()));
        }
        QCOMPARE(log.messages().size(), 2);

        // Copies log nothing.
        log.clear();
        const Error original(QStringLiteral("quote \" and backslash \\"));
        // The log line writes the message in double quotes, with each quote and backslash escaped
        // by a backslash.
        QCOMPARE(log.messages(), QStringList() << QStringLiteral("create Error-Exception: \"quote \\\" and backslash \\\\\""));
        const Error copy(original);
        QCOMPARE(copy.message(), original.message());
        // Still one line: copying an Error logs nothing.
        QCOMPARE(log.messages().size(), 1);
    }

    // Checks that message() keeps the text and what() returns it as UTF-8 for the QString, C
    // string and std::string constructors, and that assignment replaces both.
    void sevenZipException()
    {
        // é is two UTF-8 bytes, so a what() in any other encoding would fail the byte comparison.
        const QString text = QString::fromUtf8("caf\xC3\xA9");
        const Lib7z::SevenZipException fromQString(text);
        QCOMPARE(fromQString.message(), text);
        QCOMPARE(QByteArray(fromQString.what()), text.toUtf8());
        const Lib7z::SevenZipException fromC("plain");
        QCOMPARE(fromC.message(), QStringLiteral("plain"));
        QCOMPARE(QByteArray(fromC.what()), QByteArray("plain"));
        const Lib7z::SevenZipException fromStd(std::string("std text"));
        QCOMPARE(fromStd.message(), QStringLiteral("std text"));
        Lib7z::SevenZipException assigned("other");
        assigned = fromQString;
        QCOMPARE(assigned.message(), text);
        QCOMPARE(QByteArray(assigned.what()), text.toUtf8());
    }

    // The input stream seeks as a file does.
    void inStreamSeek_data()
    {
        QTest::addColumn<int>("deviceSize");
        QTest::addColumn<qint64>("offset");
        // Origins 0, 1 and 2 seek from the start, the current position and the end, as the row
        // names show.
        QTest::addColumn<uint>("origin");
        QTest::addColumn<qint32>("result");
        QTest::addColumn<qint64>("position"); // -1: not reported
        QTest::addColumn<int>("readable");    // bytes a read of 10 then gets
        const qint32 ok = 0;
        const qint32 negative = qint32(0x80070083u);
        QTest::newRow("from start") << 100 << qint64(10) << 0u << ok << qint64(10) << 10;
        QTest::newRow("from current") << 100 << qint64(5) << 1u << ok << qint64(5) << 10;
        QTest::newRow("end") << 100 << qint64(0) << 2u << ok << qint64(100) << 0;
        // From the end of 100 bytes, -1 lands on 99, leaving one byte to read. Seeks past the end
        // succeed and report the new position, and a read there returns 0 bytes.
        QTest::newRow("last byte") << 100 << qint64(-1) << 2u << ok << qint64(99) << 1;
        QTest::newRow("past the end") << 100 << qint64(150) << 0u << ok << qint64(150) << 0;
        QTest::newRow("past the end from end") << 100 << qint64(7) << 2u << ok << qint64(107) << 0;
        // Failing seeks leave the stream at 0, so the read of 10 still gets 10 bytes; the "before
        // the start from end" row fails because 100 - 101 = -1.
        QTest::newRow("negative") << 100 << qint64(-1) << 0u << negative << qint64(-1) << 10;
        QTest::newRow("before the start from end") << 100 << qint64(-101) << 2u << negative << qint64(-1) << 10;
        QTest::newRow("empty device end") << 0 << qint64(0) << 2u << ok << qint64(0) << 0;
        QTest::newRow("unknown origin") << 100 << qint64(0) << 3u << qint32(0x80030001u) << qint64(-1) << 10;
    }
    void inStreamSeek()
    {
        QFETCH(int, deviceSize);
        QFETCH(qint64, offset);
        QFETCH(uint, origin);
        QFETCH(qint32, result);
        QFETCH(qint64, position);
        QFETCH(int, readable);
        QByteArray bytes(deviceSize, 'x');
        QBuffer device(&bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        SevenZip::Ref<QIODeviceInStream> stream(new QIODeviceInStream(&device));
        // Sentinel value: the position is compared only for rows that expect one.
        uint64_t reported = 12345;
        QCOMPARE(stream->Seek(offset, origin, &reported), result);
        if (position >= 0)
            QCOMPARE(reported, quint64(position));
        char buffer[10];
        // 999 matches no row, so a Read that left got unset would fail.
        quint32 got = 999;
        // Read succeeds even at or past the end, reporting 0 bytes there.
        QCOMPARE(stream->Read(buffer, 10, &got), qint32(0));
        QCOMPARE(int(got), readable);
    }

    void inStreamAnswersOnlyIUnknown()
    {
        QBuffer device;
        auto *stream = new QIODeviceInStream(&device);
        SevenZip::Ref<QIODeviceInStream> ref(stream);
        void *out = nullptr;
        // The IUnknown query hands back the object itself as IUnknown.
        QCOMPARE(stream->QueryInterface(SevenZip::IID_IUnknown, &out), SevenZip::kOk);
        QCOMPARE(out, static_cast<void *>(static_cast<SevenZip::IUnknown *>(stream)));
        // Releases the reference taken by the successful query, leaving the one held by ref.
        stream->Release();
        // Any other interface is refused and the out pointer is set to null; the check below needs
        // that, since out still held the stream from the first query.
        QCOMPARE(stream->QueryInterface(SevenZip::IID_IInStream, &out), SevenZip::kNoInterface);
        QVERIFY(!out);
    }

    void outStreamFailureText()
    {
        const QString folder = dir.filePath(QStringLiteral("later"));
        QFile target(folder + QStringLiteral("/file"));
        SevenZip::Ref<QIODeviceSequentialOutStream> stream(
            new QIODeviceSequentialOutStream(&target, Lib7z::Borrowed));
        // The folder does not exist yet, so opening fails at construction and leaves a failure
        // text.
        QVERIFY(!stream->failureText().isEmpty());
        quint32 written = 99;
        // This write fails and sets the count to 0. After mkpath the next write succeeds, so the
        // stream tries again to open on Write and then reports a null failure text.
        QCOMPARE(stream->Write("abc", 3, &written), SevenZip::kFail);
        QCOMPARE(written, 0u);
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(stream->Write("abc", 3, &written), SevenZip::kOk);
        QCOMPARE(written, 3u);
        QVERIFY(stream->failureText().isNull());

        // The device is gone.
        auto *doomed = new QBuffer;
        // Borrowed: the stream does not delete the buffer, so the test can delete it while the
        // stream is still alive.
        SevenZip::Ref<QIODeviceSequentialOutStream> orphan(new QIODeviceSequentialOutStream(doomed, Lib7z::Borrowed));
        delete doomed;
        // The stream notices that its device has been deleted and fails the write with a fixed
        // text.
        QCOMPARE(orphan->Write("x", 1, &written), SevenZip::kFail);
        QCOMPARE(orphan->failureText(), QStringLiteral("No device set for output stream"));
    }

    void ownedStreamClosesAndDeletesItsDeviceOnce()
    {
        auto *file = new QFile(dir.filePath(QStringLiteral("owned")));
        QSignalSpy destroyed(file, &QObject::destroyed);
        // Owned: the stream closes and deletes the file when its last reference goes. This file
        // opens fine, so failureText is empty.
        auto *stream = new QIODeviceSequentialOutStream(file, Lib7z::Owned);
        QVERIFY(stream->failureText().isEmpty());
        // The new stream starts with no references. After two AddRef calls the first Release
        // leaves it alive, and the second destroys it and its device, which the destroyed spy
        // counts.
        stream->AddRef();
        stream->AddRef();
        // A null written pointer is accepted.
        QCOMPARE(stream->Write("data", 4, nullptr), SevenZip::kOk);
        stream->Release();
        QCOMPARE(destroyed.count(), 0);
        stream->Release();
        QCOMPARE(destroyed.count(), 1);
        // Reading back by path shows the 4 bytes reached disk before the device was deleted.
        QCOMPARE(fixtureRead(dir.filePath(QStringLiteral("owned"))), QByteArray("data"));

        // Borrowed: the device outlives the stream.
        QBuffer buffer;
        QSignalSpy kept(&buffer, &QObject::destroyed);
        // The unnamed Ref dies at the end of this statement, releasing and destroying the stream
        // at once. The buffer, which the stream opened, stays open and alive.
        SevenZip::Ref<QIODeviceSequentialOutStream>(new QIODeviceSequentialOutStream(&buffer, Lib7z::Borrowed));
        QVERIFY(buffer.isOpen());
        QCOMPARE(kept.count(), 0);
    }

private:
    // A file that cannot be opened reads as an empty array.
    static QByteArray fixtureRead(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestIo)
#include "tst_lib7z_io.moc"
