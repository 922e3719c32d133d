/*
 * Blocking open, read, write and copy helpers over QFileDevice that throw Error on any failure,
 * plus the value layout built on them. Every value goes through appendInt64 as its unit: 8 bytes,
 * least significant first. Ranges are stored as start then length. Byte arrays and strings carry
 * an 8-byte length in front. The stream has no type tags, so each retrieve call must match the
 * append call made at the same position.
 */
#include "lib7z/fileio.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cstring>
#include <limits>

namespace QInstaller {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("QInstaller", text);
}

void openOrThrow(QFileDevice *dev, QIODevice::OpenMode mode, const char *text)
{
    // The thrown text fills %1 with the device's file name and %2 with its error string.
    if (!dev->open(mode))
        throw Error(tr(text).arg(dev->fileName(), dev->errorString()));
}

} // namespace

void openForRead(QFileDevice *dev)
{
    openOrThrow(dev, QIODevice::ReadOnly, "Cannot open file %1 for reading: %2");
}

void openForWrite(QFileDevice *dev)
{
    openOrThrow(dev, QIODevice::WriteOnly, "Cannot open file %1 for writing: %2");
}

void openForAppend(QFileDevice *dev)
{
    openOrThrow(dev, QIODevice::WriteOnly | QIODevice::Append, "Cannot open file %1 for writing: %2");
}

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size)
{
    // A read requested at end of file returns 0 instead of throwing, and the buffer is left
    // untouched.
    if (in->atEnd())
        return 0;
    if (size <= 0)
        return size;
    qint64 left = size;
    while (left > 0) {
        const qint64 n = in->read(buffer, left);
        // A device that stops short (a truncated file) would loop forever.
        if (n <= 0) {
            const QString why = n < 0 ? in->errorString()
                                      : QCoreApplication::translate("QInstaller", "unexpected end of file");
            // The count reported is the number of bytes already read. For example, asking for 8
            // and getting 5 then 0 reports "after 5 bytes".
            throw Error(tr("Read failed after %1 bytes: %2").arg(QString::number(size - left), why));
        }
        left -= n;
        buffer += n;
    }
    return size;
}

qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size)
{
    if (size <= 0)
        return size;
    qint64 left = size;
    while (left > 0) {
        const qint64 n = out->write(buffer, left);
        if (n <= 0) {
            const QString why = n < 0 ? out->errorString()
                                      : QCoreApplication::translate("QInstaller", "no bytes written");
            throw Error(tr("Write failed after %1 bytes: %2").arg(QString::number(size - left), why));
        }
        left -= n;
        buffer += n;
    }
    return size;
}

qint64 blockingWrite(QFileDevice *out, const QByteArray &data)
{
    return blockingWrite(out, data.constData(), data.size());
}

qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    constexpr qint64 kBlock = 4096;
    char buffer[kBlock];
    std::memset(buffer, 0, sizeof buffer);
    // The copy moves at most 4096 bytes per round. A size of 10000 goes as 4096, 4096, then 1808.
    // A size of zero or less skips the loop and is returned unchanged.
    qint64 block = qMin(kBlock, size);
    try {
        while (block > 0) {
            blockingRead(in, buffer, block);
            blockingWrite(out, buffer, block);
            size -= block;
            block = qMin(kBlock, size);
        }
    } catch (const Error &e) {
        // A read or write failure comes out as one Error whose message starts with the copy
        // prefix.
        throw Error(tr("Copy failed. Error: %1").arg(e.message()));
    }
    return size;
}

void appendInt64(QFileDevice *out, qint64 n)
{
    char bytes[8];
    const quint64 u = quint64(n);
    // The cast to quint64 keeps negative values as their two's complement bits. For example,
    // 0x0102 is written as 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((u >> (8 * i)) & 0xFF);
    blockingWrite(out, bytes, 8);
}

void appendInt64Range(QFileDevice *out, const Range<qint64> &r)
{
    appendInt64(out, r.start());
    appendInt64(out, r.length());
}

void appendByteArray(QFileDevice *out, const QByteArray &ba)
{
    appendInt64(out, ba.size());
    blockingWrite(out, ba);
}

void appendString(QFileDevice *out, const QString &s)
{
    appendByteArray(out, s.toUtf8());
}

void appendData(QFileDevice *out, QFileDevice *in, qint64 size)
{
    blockingCopy(in, out, size);
}

qint64 retrieveInt64(QFileDevice *in)
{
    // The bytes start at zero because blockingRead leaves them unfilled at end of file, and the
    // value then reads as 0.
    unsigned char bytes[8] = {};
    blockingRead(in, reinterpret_cast<char *>(bytes), 8);
    quint64 u = 0;
    for (int i = 0; i < 8; ++i)
        u |= quint64(bytes[i]) << (8 * i);
    return qint64(u);
}

Range<qint64> retrieveInt64Range(QFileDevice *in)
{
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    // The end is rebuilt as start plus length, which gives back what appendInt64Range wrote.
    return Range<qint64>::fromStartAndLength(start, length);
}

// Arrays are limited to a 32-bit signed size: a larger count cannot be read
// back and is refused rather than truncated.
static void checkArraySize(qint64 count)
{
    if (count > std::numeric_limits<int>::max())
        throw Error(tr("Cannot read %1 bytes into one array").arg(QString::number(count)));
}

QByteArray retrieveByteArray(QFileDevice *in)
{
    const qint64 count = retrieveInt64(in);
    checkArraySize(count);
    // A negative stored count gives an empty array and reads nothing more.
    QByteArray ba(count > 0 ? int(count) : 0, '\0');
    blockingRead(in, ba.data(), ba.size());
    return ba;
}

QString retrieveString(QFileDevice *in)
{
    const QByteArray ba = retrieveByteArray(in);
    if (ba.isNull())
        return QString();
    const int zero = ba.indexOf('\0');
    // The text stops at the first NUL byte. For example, the bytes "ab\0c" give "ab".
    return QString::fromUtf8(ba.constData(), zero < 0 ? ba.size() : zero);
}

QByteArray retrieveData(QFileDevice *in, qint64 size)
{
    // The same 32-bit limit as for stored arrays applies to the size the caller asks for.
    checkArraySize(size);
    QByteArray ba(size > 0 ? int(size) : 0, '\0');
    blockingRead(in, ba.data(), ba.size());
    return ba;
}

} // namespace QInstaller
