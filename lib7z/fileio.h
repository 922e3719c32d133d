// Blocking file I/O and the binary value layout for callers that keep their own
// data in files: integers are 8 bytes, little-endian; byte arrays and strings
// carry an 8-byte length in front.
#pragma once

#include "lib7z/errors.h"

#include <QByteArray>
#include <QString>

class QFileDevice;

namespace QInstaller {

template <typename T>
class Range
{
public:
    Range() = default;
    static Range fromStartAndEnd(T start, T end)
    {
        Range r;
        r.m_start = start;
        r.m_end = end;
        return r;
    }
    static Range fromStartAndLength(T start, T length) { return fromStartAndEnd(start, start + length); }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return m_end - m_start; }
    bool operator==(const Range &o) const { return m_start == o.m_start && m_end == o.m_end; }

private:
    T m_start = 0;
    T m_end = 0;
};

void openForRead(QFileDevice *dev);
void openForWrite(QFileDevice *dev);
void openForAppend(QFileDevice *dev);

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const QByteArray &data);
// Returns the count not copied: 0 after a complete copy.
qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size);

void appendInt64(QFileDevice *out, qint64 n);
void appendInt64Range(QFileDevice *out, const Range<qint64> &r);
void appendByteArray(QFileDevice *out, const QByteArray &ba);
void appendString(QFileDevice *out, const QString &s);
void appendData(QFileDevice *out, QFileDevice *in, qint64 size);

qint64 retrieveInt64(QFileDevice *in);
Range<qint64> retrieveInt64Range(QFileDevice *in);
QByteArray retrieveByteArray(QFileDevice *in);
QString retrieveString(QFileDevice *in);
QByteArray retrieveData(QFileDevice *in, qint64 size);

} // namespace QInstaller
