// What archive creation tells its callback. Every answer but CheckBreak's is
// only heard: the defaults accept everything and never cancel.
#pragma once

#include "lib7z/lib7z.h"

#include <QPointer>

#include <atomic>

namespace Lib7z {

class UpdateCallbackImpl
{
public:
    UpdateCallbackImpl();
    virtual HRESULT SetTotal(quint64 total);
    virtual HRESULT SetCompleted(const quint64 *completed);
    virtual HRESULT SetRatioInfo(const quint64 *inSize, const quint64 *outSize);
    // Anything but Result::Ok cancels the creation.
    virtual HRESULT CheckBreak();
    virtual HRESULT Finilize();
    virtual HRESULT SetNumFiles(quint64 count);
    virtual HRESULT GetStream(const QString &name, bool isAnti);
    // A source file that cannot be read; Ok leaves it out.
    virtual HRESULT OpenFileError(const QString &path, quint32 systemError);
    virtual HRESULT SetOperationResult(qint32 result);
    virtual HRESULT CryptoGetTextPassword2(qint32 *passwordIsDefined, QString *password);
    virtual HRESULT CryptoGetTextPassword(QString *password);
    virtual HRESULT OpenResult(const QString &name, HRESULT result);
    virtual HRESULT StartScanning();
    virtual HRESULT ScanProgress(quint64 files, quint64 bytes, const QString &path);
    // A source path that does not exist; Ok leaves it out.
    virtual HRESULT CanNotFindError(const QString &name, quint32 systemError);
    virtual HRESULT FinishScanning();
    virtual HRESULT StartArchive(const QString &name, bool updating);
    virtual HRESULT FinishArchive();

    HRESULT QueryInterface(const void *iid, void **out);
    quint32 AddRef();
    quint32 Release();

    void setArchiveDevice(QFileDevice *device) { archiveDevice = device; }
    void setSourcePaths(const QStringList &paths) { sourcePaths = paths; }
    QFileDevice *device() const { return archiveDevice.data(); }
    QStringList sources() const { return sourcePaths; }

protected:
    virtual ~UpdateCallbackImpl();

private:
    std::atomic<quint32> m_refs { 0 };
    QPointer<QFileDevice> archiveDevice;
    QStringList sourcePaths;
};

} // namespace Lib7z
