// libFuzzer target: arbitrary bytes as an archive file, listed and then
// extracted into a scratch folder that is emptied before every input. The
// facade's own exceptions are the expected answer to bad input; a crash, a
// sanitizer report, a leak, a hang or any other exception is a finding.
#include "lib7z/lib7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// A few bytes of LZMA can claim gigabytes; stop such extractions early so
// the fuzzer measures the decoder, not the disk.
constexpr quint64 maxUnpackedBytes = 32ull << 20;

class BoundedCallback : public Lib7z::ExtractCallback
{
public:
    Lib7z::HRESULT reportProgress(quint64 completed, quint64 total) override
    {
        Q_UNUSED(completed)
        return total > maxUnpackedBytes ? Lib7z::Result::Abort : Lib7z::Result::Ok;
    }
};

QTemporaryDir* scratch = nullptr;

void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The archive library must be loaded after the application object exists.
    new QCoreApplication(*argc, *argv);
    qInstallMessageHandler(dropMessages);
    scratch = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/lib7z-fuzz-XXXXXX"));
    if (!scratch->isValid())
        std::abort();
    Lib7z::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString inputPath = scratch->filePath(QStringLiteral("input"));
    const QString outPath = scratch->filePath(QStringLiteral("out"));
    QDir(outPath).removeRecursively();
    {
        QFile input(inputPath);
        if (!input.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || input.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }

    // A new device per input: the facade caches opened archives per device
    // and drops the entry when the device is destroyed.
    auto* archive = new QFile(inputPath);
    if (!archive->open(QIODevice::ReadOnly))
        std::abort();
    try {
        Lib7z::listArchive(archive);
    } catch (const Lib7z::SevenZipException&) {
    } catch (const QInstaller::Error&) {
    }
    try {
        BoundedCallback callback;
        Lib7z::extractArchive(archive, outPath, &callback);
    } catch (const Lib7z::SevenZipException&) {
    } catch (const QInstaller::Error&) {
    }
    delete archive;
    // The cache's cleaner is deleted through the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
