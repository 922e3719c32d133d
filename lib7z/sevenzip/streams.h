// Stream adapters between Qt devices and the archive library.
#pragma once

#include "lib7z/sevenzip/interfaces.h"

#include <QFileDevice>
#include <QIODevice>
#include <QPointer>
#include <QString>

namespace Lib7z {

// Reads an archive from a Qt device. Never opens, closes or deletes it.
class QIODeviceInStream : public SevenZip::Unknown<SevenZip::IInStream>
{
public:
    explicit QIODeviceInStream(QIODevice *device);
    virtual ~QIODeviceInStream();

    SevenZip::HRESULT Z7_CALL Read(void *data, uint32_t size, uint32_t *processed) override;
    SevenZip::HRESULT Z7_CALL Seek(int64_t offset, uint32_t origin, uint64_t *newPosition) override;

private:
    QPointer<QIODevice> m_device;
    // Set while positioned past the end, which a device may refuse to seek to.
    qint64 m_pastEnd = -1;
};

// Reads a file through a descriptor it owns and closes. No Qt object: the
// archive writer opens its sources on threads of its own, and a Qt object
// made there ties the thread to Qt.
class DescriptorInStream : public SevenZip::Unknown<SevenZip::IInStream>
{
public:
    explicit DescriptorInStream(int fd);
    virtual ~DescriptorInStream();

    SevenZip::HRESULT Z7_CALL Read(void *data, uint32_t size, uint32_t *processed) override;
    SevenZip::HRESULT Z7_CALL Seek(int64_t offset, uint32_t origin, uint64_t *newPosition) override;

private:
    int m_fd;
};

enum DeviceOwnership { Borrowed = 0, Owned = 1 };

// Writes extracted data to a Qt device, opening it write-only when needed.
class QIODeviceSequentialOutStream : public SevenZip::Unknown<SevenZip::ISequentialOutStream>
{
public:
    QIODeviceSequentialOutStream(QIODevice *device, DeviceOwnership ownership);
    virtual ~QIODeviceSequentialOutStream();

    SevenZip::HRESULT Z7_CALL Write(const void *data, uint32_t size, uint32_t *processed) override;

    QString failureText() const { return m_failureText; }

private:
    DeviceOwnership m_ownership;
    QString m_failureText;
    QPointer<QIODevice> m_device;
};

// The seekable output the archive writer needs, over a file device that is
// already open; borrowed.
class FileOutStream : public SevenZip::Unknown<SevenZip::IOutStream>
{
public:
    explicit FileOutStream(QFileDevice *device);
    virtual ~FileOutStream();

    SevenZip::HRESULT Z7_CALL Write(const void *data, uint32_t size, uint32_t *processed) override;
    SevenZip::HRESULT Z7_CALL Seek(int64_t offset, uint32_t origin, uint64_t *newPosition) override;
    SevenZip::HRESULT Z7_CALL SetSize(uint64_t size) override;

    QString failureText() const { return m_failureText; }

protected:
    // The writer asks for the seekable interface before it writes.
    bool answers(const SevenZip::GUID &iid) const override
    {
        return iid == SevenZip::IID_ISequentialOutStream || iid == SevenZip::IID_IOutStream;
    }

private:
    QFileDevice *m_device;
    QString m_failureText;
};

} // namespace Lib7z
