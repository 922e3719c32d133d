/*
 * Adapts Qt devices and file descriptors to the library's stream interfaces. QIODeviceInStream and
 * DescriptorInStream serve reads and seeks. QIODeviceSequentialOutStream writes to a device that
 * it opens write-only when needed and may own. FileOutStream adds seeking and resizing on a
 * QFileDevice. The write paths put the device's error text in m_failureText when a call fails, and
 * the Qt-device seeks compute their targets through seekTarget, which turns a negative or
 * overflowing target into kNegativeSeek.
 */
#include "lib7z/sevenzip/streams.h"

#include "platform/platform.h"

#include <QCoreApplication>

#include <limits>

namespace Lib7z {

using namespace SevenZip;

namespace {

// The target of a seek, or false when it would be negative or overflow.
bool seekTarget(qint64 base, int64_t offset, qint64 &target)
{
    // Only a positive offset can overflow, since every base here is 0, a position or a size. For
    // example, base 10 with offset -11 gives -1 and fails, and base max-5 with offset 6 is caught
    // before the addition.
    if (offset > 0 && base > std::numeric_limits<qint64>::max() - offset)
        return false;
    target = base + offset;
    return target >= 0;
}

} // namespace

// ---- QIODeviceInStream -------------------------------------------------------

QIODeviceInStream::QIODeviceInStream(QIODevice *device) : m_device(device) {}

QIODeviceInStream::~QIODeviceInStream() = default;

HRESULT QIODeviceInStream::Read(void *data, uint32_t size, uint32_t *processed)
{
    // Zeroed first so that every early return reports nothing read.
    if (processed)
        *processed = 0;
    QIODevice *device = m_device.data();
    if (!device)
        return kFail;
    // Past the end, or for a zero-byte request, the read succeeds with zero bytes, which is how
    // the end of data is signalled.
    if (m_pastEnd >= 0 || size == 0)
        return kOk;
    const qint64 n = device->read(static_cast<char *>(data), qint64(size));
    if (n < 0)
        return kFail;
    if (processed)
        *processed = uint32_t(n);
    return kOk;
}

// Seeks as a file does: the end is a valid position, beyond it reads nothing,
// and a negative target is an error.
HRESULT QIODeviceInStream::Seek(int64_t offset, uint32_t origin, uint64_t *newPosition)
{
    QIODevice *device = m_device.data();
    qint64 base = 0;
    switch (origin) {
    case 0:
        break;
    case 1:
        if (!device)
            return kFail;
        // While past the end, the device still sits at its last real position, so the remembered
        // target counts as the current position.
        base = m_pastEnd >= 0 ? m_pastEnd : device->pos();
        break;
    case 2:
        if (!device)
            return kFail;
        base = device->size();
        break;
    default:
        return kInvalidFunction;
    }
    // Origin 0 skips the checks above, so a missing device is caught here as well.
    if (!device)
        return kFail;
    qint64 target = 0;
    if (!seekTarget(base, offset, target))
        return kNegativeSeek;
    bool ok = true;
    // A target beyond the size is only remembered and is not passed to the device. For example,
    // with size 100, Seek(20, 2) sets m_pastEnd to 120 and reads return nothing. Then Seek(-30, 1)
    // starts from 120, lands on 90, clears m_pastEnd and seeks the device. A target equal to the
    // size is a real seek.
    if (target > device->size()) {
        m_pastEnd = target;
    } else {
        m_pastEnd = -1;
        ok = device->seek(target);
    }
    if (newPosition)
        *newPosition = uint64_t(target);
    return ok ? kOk : kFail;
}

// ---- DescriptorInStream --------------------------------------------------------

DescriptorInStream::DescriptorInStream(int fd) : m_fd(fd) {}

DescriptorInStream::~DescriptorInStream()
{
    // The stream owns the descriptor, which is closed when the stream goes.
    platform::closeFile(m_fd);
}

HRESULT DescriptorInStream::Read(void *data, uint32_t size, uint32_t *processed)
{
    if (processed)
        *processed = 0;
    const int64_t n = platform::readFrom(m_fd, data, size);
    if (n < 0)
        return kFail;
    if (processed)
        *processed = uint32_t(n);
    return kOk;
}

HRESULT DescriptorInStream::Seek(int64_t offset, uint32_t origin, uint64_t *newPosition)
{
    // Origins 0 to 2 are passed unchanged to seekIn. A negative result from it becomes kFail, not
    // kNegativeSeek.
    if (origin > 2)
        return kInvalidFunction;
    const int64_t position = platform::seekIn(m_fd, offset, int(origin));
    if (position < 0)
        return kFail;
    if (newPosition)
        *newPosition = uint64_t(position);
    return kOk;
}

// ---- QIODeviceSequentialOutStream ---------------------------------------------

QIODeviceSequentialOutStream::QIODeviceSequentialOutStream(QIODevice *device, DeviceOwnership ownership)
    : m_ownership(ownership), m_device(device)
{
    // A failed open is only recorded here; Write tries to open again and sets fresh error text if
    // that fails too.
    if (device && !device->isOpen() && !device->open(QIODevice::WriteOnly))
        m_failureText = device->errorString();
}

QIODeviceSequentialOutStream::~QIODeviceSequentialOutStream()
{
    // Only an Owned device is closed and deleted; a borrowed one is left as it is for its owner.
    if (m_ownership == Owned) {
        if (QIODevice *device = m_device.data()) {
            device->close();
            delete device;
        }
    }
}

HRESULT QIODeviceSequentialOutStream::Write(const void *data, uint32_t size, uint32_t *processed)
{
    if (processed)
        *processed = 0;
    QIODevice *device = m_device.data();
    if (!device) {
        m_failureText = QCoreApplication::translate("QIODeviceSequentialOutStream",
                                                    "No device set for output stream");
        return kFail;
    }
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly)) {
        m_failureText = device->errorString();
        return kFail;
    }
    // A short write is reported through *processed rather than as an error; only -1 fails.
    const qint64 n = device->write(static_cast<const char *>(data), qint64(size));
    if (n == -1) {
        m_failureText = device->errorString();
        return kFail;
    }
    if (processed)
        *processed = uint32_t(n);
    // Cleared on success so that m_failureText describes only the latest failing call.
    m_failureText = QString();
    return kOk;
}

// ---- FileOutStream -------------------------------------------------------------

FileOutStream::FileOutStream(QFileDevice *device) : m_device(device) {}

FileOutStream::~FileOutStream() = default;

HRESULT FileOutStream::Write(const void *data, uint32_t size, uint32_t *processed)
{
    if (processed)
        *processed = 0;
    // m_device is used without a check, so the stream needs a non-null device for its whole life.
    const qint64 n = m_device->write(static_cast<const char *>(data), qint64(size));
    if (n < 0) {
        m_failureText = m_device->errorString();
        return kFail;
    }
    if (processed)
        *processed = uint32_t(n);
    return kOk;
}

HRESULT FileOutStream::Seek(int64_t offset, uint32_t origin, uint64_t *newPosition)
{
    qint64 base = 0;
    switch (origin) {
    case 0:
        break;
    case 1:
        base = m_device->pos();
        break;
    case 2:
        base = m_device->size();
        break;
    default:
        return kInvalidFunction;
    }
    qint64 target = 0;
    if (!seekTarget(base, offset, target))
        return kNegativeSeek;
    // There is no past-end tracking here: the target goes straight to the device, and a refusal
    // becomes kFail with the device's error text.
    if (!m_device->seek(target)) {
        m_failureText = m_device->errorString();
        return kFail;
    }
    if (newPosition)
        *newPosition = uint64_t(target);
    return kOk;
}

HRESULT FileOutStream::SetSize(uint64_t size)
{
    // The uint64_t size is converted to qint64 for resize; a failure records the device's error
    // text.
    if (!m_device->resize(qint64(size))) {
        m_failureText = m_device->errorString();
        return kFail;
    }
    return kOk;
}

} // namespace Lib7z
