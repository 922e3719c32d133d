// Loading, the per-device cache of opened archives, entries and listing.
#include "lib7z/internal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>

#include <memory>

namespace Lib7z {

using namespace SevenZip;

// Passed to rethrowAsSevenZipException so an unknown exception's message names the function it
// escaped from.
const char *const kListArchiveSignature =
    "class QVector<class Lib7z::File> __cdecl Lib7z::listArchive(class QFileDevice *)";
const char *const kIsSupportedSignature = "bool __cdecl Lib7z::isSupportedArchive(class QFileDevice *)";

// Must be called inside a catch handler, because the bare throw rethrows the exception being
// handled. A SevenZipException passes through unchanged, and a thrown C string becomes the
// message. Anything else, such as the int from itemUInt64, becomes an unknown-exception message
// carrying the signature.
void rethrowAsSevenZipException(const char *signature)
{
    try {
        throw;
    } catch (const SevenZipException &) {
        throw;
    } catch (const char *text) {
        throw SevenZipException(text);
    } catch (...) {
        throw SevenZipException(tr("Lib7z", "Unknown exception caught (%1)").arg(QString::fromLatin1(signature)));
    }
}

namespace {

// Guards every access to the cache hash, which is a function-local static created on first use.
QMutex cacheMutex;
QHash<QIODevice *, OpenArchiveInfo *> &cache()
{
    static QHash<QIODevice *, OpenArchiveInfo *> entries;
    return entries;
}

constexpr quint64 kEpochDelta = 11644473600ULL; // seconds from 1601 to 1970
constexpr quint64 kTicksPerSecond = 10000000ULL;

// The name a nameless item gets: the archive's name without the format's
// extension ("a.tar" for "a.txz").
QString defaultItemName(const QString &archiveName, const Format &format)
{
    // Only the file name counts, so folders in archiveName never reach the result; an empty name
    // gives the fixed placeholder.
    const QString name = QFileInfo(archiveName).fileName();
    if (name.isEmpty())
        return QStringLiteral("[Content]");
    for (int i = 0; i < format.extensions.size(); ++i) {
        const QString suffix = QLatin1Char('.') + format.extensions[i];
        // The name must be longer than the suffix, so a name that is only the suffix falls through
        // to the dot rule below. Extensions are tried in order, and the first match wins.
        if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive)) {
            QString base = name.left(name.size() - suffix.size());
            // addExtensions pairs with extensions by index; a missing, empty or "*" entry leaves
            // just the stripped base.
            const QString add = i < format.addExtensions.size() ? format.addExtensions[i] : QString();
            if (!add.isEmpty() && add != QLatin1String("*"))
                base += add;
            return base;
        }
    }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // With no matching extension, the text from the last dot on is dropped ("data.bin" gives
    // "data"). A name with no dot, or only a leading one, gets "~" instead ("notes" gives
    // "notes~"), so the result never equals the input name.
    return dot > 0 ? name.left(dot) : name + QLatin1Char('~');
}

// Tries the formats on a stream: those whose signature matches first, then
// (unless signatureOnly) those that have no signature.
Ref<IInArchive> openFormats(IInStream *stream, bool signatureOnly, int &format, HRESULT &failure)
{
    Library *lib = Library::instance();
    const QVector<Format> &formats = lib->formats();
    // headerSize reaches the furthest signature end over all formats, so one read serves every
    // check; offset 4 with a 6-byte signature needs 10 bytes.
    int headerSize = 0;
    for (const Format &f : formats) {
        for (const QByteArray &sig : f.signatures)
            headerSize = qMax(headerSize, int(f.signatureOffset) + sig.size());
    }
    QByteArray header(headerSize, '\0');
    int got = 0;
    if (stream->Seek(0, 0, nullptr) == kOk) {
        // Short reads are retried until the header is full, and a failed or empty read ends early.
        // Truncating to the bytes read means a short file only matches signatures that fit in it.
        while (got < headerSize) {
            uint32_t n = 0;
            if (stream->Read(header.data() + got, uint32_t(headerSize - got), &n) != kOk || n == 0)
                break;
            got += int(n);
        }
    }
    header.truncate(got);

    QVector<int> order;
    for (int i = 0; i < formats.size(); ++i) {
        for (const QByteArray &sig : formats[i].signatures) {
            // A format is queued once even if several of its signatures match, and queued formats
            // keep format order.
            if (header.mid(int(formats[i].signatureOffset), sig.size()) == sig) {
                order.append(i);
                break;
            }
        }
    }
    if (!signatureOnly) {
        for (int i = 0; i < formats.size(); ++i) {
            if (formats[i].signatures.isEmpty())
                order.append(i);
        }
    }

    // kFalse remains when no candidate is tried; otherwise failure holds the result of the last
    // failed Open.
    failure = kFalse;
    for (int i : order) {
        Ref<IInArchive> archive = lib->createInArchive(i);
        if (!archive)
            continue;
        // Every attempt starts from the beginning of the stream; if rewinding fails, no further
        // format is tried.
        if (stream->Seek(0, 0, nullptr) != kOk)
            break;
        const HRESULT hr = archive->Open(stream, nullptr, nullptr);
        if (hr == kOk) {
            format = i;
            return archive;
        }
        archive->Close();
        failure = hr;
    }
    return Ref<IInArchive>();
}

} // namespace

// ---- The archive link -------------------------------------------------------------

HRESULT ArchiveLink::open(IInStream *stream, const QString &fileName)
{
    // Reopening starts from an empty level list, so levels never mixes two archives.
    close();
    Library *lib = Library::instance();
    if (!lib)
        return kFail;
    int format = -1;
    HRESULT failure = kFalse;
    Ref<IInArchive> archive = openFormats(stream, false, format, failure);
    // No match, or no candidate tried, passes through as kFalse; otherwise the last Open error is
    // returned.
    if (!archive)
        return failure == kOk ? kFalse : failure;
    ArchiveLevel outer;
    outer.archive = archive;
    outer.format = format;
    outer.defaultName = defaultItemName(fileName, lib->formats()[format]);
    levels.append(outer);

    // A format that wraps one stream (xz) may hold another archive.
    for (;;) {
        const ArchiveLevel &level = levels.last();
        Ref<IInArchiveGetStream> getStream = level.archive.query<IInArchiveGetStream>(IID_IInArchiveGetStream);
        if (!getStream)
            break;
        quint32 subfile = 0;
        PropVariant main;
        // A named main subfile is followed. Without one, only an archive holding exactly one item
        // is unwrapped, using item 0.
        if (level.archive->GetArchiveProperty(kpidMainSubfile, &main) == kOk && main.vt == VT_UI4) {
            subfile = main.ulVal;
        } else {
            uint32_t count = 0;
            if (level.archive->GetNumberOfItems(&count) != kOk || count != 1)
                break;
        }
        Ref<ISequentialInStream> sequential;
        if (getStream->GetStream(subfile, sequential.receive()) != kOk || !sequential)
            break;
        // The inner stream must be seekable, because openFormats rewinds it for each format.
        Ref<IInStream> inner = sequential.query<IInStream>(IID_IInStream);
        if (!inner)
            break;
        QString innerName;
        if (itemPath(level, subfile, innerName) != kOk)
            break;
        // Inner data is only tried against formats whose signature matches. Any failure in this
        // loop just ends the nesting: the levels found so far stay, and open still returns kOk.
        Ref<IInArchive> innerArchive = openFormats(inner.get(), true, format, failure);
        if (!innerArchive)
            break;
        ArchiveLevel next;
        next.archive = innerArchive;
        next.format = format;
        next.defaultName = defaultItemName(innerName, lib->formats()[format]);
        next.stream = inner;
        levels.append(next);
    }
    return kOk;
}

void ArchiveLink::close()
{
    // Innermost first: an inner level reads through its outer one.
    while (!levels.isEmpty()) {
        ArchiveLevel level = levels.takeLast();
        if (level.archive)
            level.archive->Close();
    }
}

// ---- init and the cache ------------------------------------------------------------

void init()
{
    // Only a warning here: forDevice and isSupportedArchive check Library::instance again and
    // throw when it is null.
    if (!Library::instance())
        qWarning().noquote() << "Could not load the archive library:" << Library::errorString();
}

OpenArchiveInfo::~OpenArchiveInfo()
{
    // deleteLater, not delete: this destructor can run inside the cleaner's own deviceDestroyed
    // slot, where deleting the cleaner would destroy the object whose call is still on the stack.
    if (cleaner)
        cleaner->deleteLater();
    // The levels close before the stream is released, so the stream still exists while the
    // archives close over it.
    link.close();
    stream.reset();
}

void OpenArchiveInfoCleaner::deviceDestroyed(QObject *device)
{
    OpenArchiveInfo *entry = nullptr;
    {
        QMutexLocker lock(&cacheMutex);
        // Removing the entry first means no forDevice call can return it once deletion starts; the
        // deletion itself runs outside the lock.
        entry = cache().take(static_cast<QIODevice *>(device));
    }
    delete entry;
}

OpenArchiveInfo *forDevice(QIODevice *device)
{
    QMutexLocker lock(&cacheMutex);
    // A device is served from the cache until it is destroyed, so later listings and extractions
    // reuse the already opened archive.
    if (OpenArchiveInfo *entry = cache().value(device))
        return entry;

    Library *lib = Library::instance();
    if (!lib)
        throw SevenZipException(tr("OpenArchiveInfo", "Could not load codecs"));
    if (lib->formats().isEmpty())
        throw SevenZipException(tr("OpenArchiveInfo", "Could not retrieve default format"));

    // The unique_ptr frees the half-built entry if a check below throws, so only fully opened
    // entries reach the cache.
    auto entry = std::make_unique<OpenArchiveInfo>();
    for (int i = 0; i < lib->formats().size(); ++i)
        entry->formats.append(i);
    entry->stream = Ref<QIODeviceInStream>(new QIODeviceInStream(device));
    const auto *file = qobject_cast<QFileDevice *>(device);
    // A device that is not a QFileDevice opens with an empty name, so the outer level's nameless
    // items are called "[Content]".
    if (entry->link.open(entry->stream.get(), file ? file->fileName() : QString()) != kOk)
        throw SevenZipException(tr("OpenArchiveInfo", "Could not open archive"));
    if (entry->link.levels.isEmpty())
        throw SevenZipException(tr("OpenArchiveInfo", "No CArc found"));

    entry->cleaner = new OpenArchiveInfoCleaner;
    // deleteLater on the cleaner is carried out by the event loop of the thread it lives in, here
    // the device's.
    entry->cleaner->moveToThread(device->thread());
    // Direct: the entry must be gone before another device can get this address.
    QObject::connect(device, &QObject::destroyed, entry->cleaner, &OpenArchiveInfoCleaner::deviceDestroyed,
                     Qt::DirectConnection);
    OpenArchiveInfo *raw = entry.release();
    cache().insert(device, raw);
    return raw;
}

int cachedArchiveCount()
{
    QMutexLocker lock(&cacheMutex);
    return cache().size();
}

// ---- Item properties ------------------------------------------------------------------

HRESULT itemPath(const ArchiveLevel &level, quint32 index, QString &path)
{
    PropVariant value;
    const HRESULT hr = level.archive->GetProperty(index, kpidPath, &value);
    if (hr != kOk)
        return hr;
    // A non-empty string is used as is. An empty string or no value falls back to the level's
    // default name, and any other type fails.
    if (value.vt == VT_BSTR) {
        path = fromWide(value.bstrVal);
        if (!path.isEmpty())
            return kOk;
    } else if (value.vt != VT_EMPTY) {
        return kFail;
    }
    path = level.defaultName;
    return kOk;
}

void readItemProperty(IInArchive *archive, quint32 index, PROPID id, PropVariant &value)
{
    value.clear();
    // Any non-Ok result throws, naming the property id and the item index.
    if (archive->GetProperty(index, id, &value) != kOk) {
        throw SevenZipException(tr("QInstaller", "Could not retrieve property %1 for item %2")
                                    .arg(QString::number(id), QString::number(index)));
    }
}

quint64 itemUInt64(IInArchive *archive, quint32 index, PROPID id, quint64 defaultValue)
{
    PropVariant value;
    readItemProperty(archive, index, id, value);
    // Unsigned types up to 64 bits widen to quint64, and no value gives defaultValue.
    switch (value.vt) {
    case VT_EMPTY:
        return defaultValue;
    case VT_UI1:
        return value.bVal;
    case VT_UI2:
        return value.uiVal;
    case VT_UI4:
        return value.ulVal;
    case VT_UI8:
        return value.uhVal;
    default:
        throw int(value.vt); // reported as an unknown exception
    }
}

bool itemBool(IInArchive *archive, quint32 index, PROPID id)
{
    PropVariant value;
    readItemProperty(archive, index, id, value);
    return value.vt == VT_BOOL && value.boolVal != 0;
}

bool itemFileTime(IInArchive *archive, quint32 index, PROPID id, quint64 &fileTime)
{
    PropVariant value;
    readItemProperty(archive, index, id, value);
    fileTime = 0;
    // A time the archive does not store is no error: many entries have none.
    if (value.vt == VT_EMPTY)
        return false;
    if (value.vt != VT_FILETIME) {
        throw SevenZipException(tr("QInstaller", "Property %1 for item %2 not of type VT_FILETIME but %3")
                                    .arg(QString::number(id), QString::number(index),
                                         QString::number(value.vt)));
    }
    fileTime = value.filetime;
    // A stored zero counts as no time, so callers fall back to their default.
    return fileTime != 0;
}

QDateTime itemDateTime(IInArchive *archive, quint32 index, PROPID id, const QDateTime &defaultValue)
{
    quint64 fileTime = 0;
    if (!itemFileTime(archive, index, id, fileTime))
        return defaultValue;
    // Values with the top bit set are rejected before the signed conversion below.
    if (fileTime >= 0x8000000000000000ULL)
        throw SevenZipException(tr("QInstaller", "Could not convert file time to local time"));
    // Whole seconds, as local time with the offset that was in force then.
    const qint64 seconds = qint64(fileTime / kTicksPerSecond) - qint64(kEpochDelta);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

QFile::Permissions permissionsFromAttributes(quint32 attributes)
{
    // Without bit 0x8000, no mode is read and the entry gets empty permissions.
    if (!(attributes & 0x8000))
        return {};
    const quint32 mode = attributes >> 16;
    // The three octal digits of the mode's low nine bits become the User, Group and Other nibbles.
    // Mode 0755 gives 0x755, which is
    // ReadUser|WriteUser|ExeUser|ReadGroup|ExeGroup|ReadOther|ExeOther. Owner flags stay clear,
    // and higher mode bits are ignored.
    return QFile::Permissions(int(((mode >> 6 & 7) << 8) | ((mode >> 3 & 7) << 4) | (mode & 7)));
}

bool isSafeItemPath(const QString &path)
{
    QString p = path;
    // Backslashes are treated as separators, so both path styles get the same checks.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/')))
        return false;
    // A leading "/" or a drive letter such as "C:" is refused, as is any ".." or "." component;
    // empty components, as in "a//b", pass.
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter())
        return false;
    // "." names the folder the rest is joined to: a folder entry "." would
    // give the target folder the entry's permissions.
    const QStringList parts = p.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."));
}

// ---- Entries ------------------------------------------------------------------------------

QVector<File> File::subtreeInPreorder() const
{
    // The entry comes first, then each child's full subtree before the next child's.
    QVector<File> result { *this };
    for (const File &child : children)
        result += child.subtreeInPreorder();
    return result;
}

bool File::operator==(const File &other) const
{
    // Permissions of -1 on either side match anything.
    const bool permissionsMatch = permissions == other.permissions || int(permissions) == -1
        || int(other.permissions) == -1;
    return modificationTime == other.modificationTime && path == other.path
        && unpackedSize == other.unpackedSize && packedSize == other.packedSize
        && isDirectory == other.isDirectory && children == other.children && permissionsMatch;
}

bool File::operator<(const File &other) const
{
    if (path != other.path)
        return path < other.path;
    if (modificationTime != other.modificationTime)
        return modificationTime < other.modificationTime;
    if (unpackedSize != other.unpackedSize)
        return unpackedSize < other.unpackedSize;
    if (packedSize != other.packedSize)
        return packedSize < other.packedSize;
    // When everything else is equal, a file orders before a directory.
    if (isDirectory != other.isDirectory)
        return !isDirectory;
    return int(permissions) < int(other.permissions);
}

// ---- Listing ----------------------------------------------------------------------------------

QVector<File> listArchive(QFileDevice *archive)
{
    try {
        OpenArchiveInfo *info = forDevice(archive);
        QVector<File> result;
        for (int i = 0; i < info->link.levels.size(); ++i) {
            const ArchiveLevel &level = info->link.levels[i];
            IInArchive *arc = level.archive.get();
            uint32_t count = 0;
            if (arc->GetNumberOfItems(&count) != kOk)
                throw SevenZipException(tr("Lib7z", "Could not retrieve number of items in archive"));
            result.reserve(result.size() + int(count));
            for (quint32 j = 0; j < count; ++j) {
                QString path;
                if (itemPath(level, j, path) != kOk) {
                    throw SevenZipException(
                        tr("Lib7z", "Could not retrieve path of archive item %1").arg(j));
                }
                File f;
                // Items of inner levels restart their indexes at 0, so x is needed to tell two
                // items with the same y apart.
                f.itemLocation = QPoint(i, int(j));
                // replace works in place, so the local path and f.path both end up with forward
                // slashes.
                f.path = path.replace(QLatin1Char('\\'), QLatin1Char('/'));
                f.isDirectory = itemBool(arc, j, kpidIsDir);
                PropVariant attributes;
                readItemProperty(arc, j, kpidAttrib, attributes);
                // An attribute that is not VT_UI4 is read as 0, which yields no permissions.
                f.permissions = permissionsFromAttributes(attributes.vt == VT_UI4 ? attributes.ulVal : 0);
                f.modificationTime = itemDateTime(arc, j, kpidMTime, QDateTime());
                f.unpackedSize = itemUInt64(arc, j, kpidSize, 0);
                f.packedSize = itemUInt64(arc, j, kpidPackSize, 0);
                result.append(f);
                // Pending events of the calling thread are processed after every item, so long
                // listings keep that thread's event loop moving.
                QCoreApplication::processEvents();
            }
        }
        return result;
    } catch (...) {
        // Every exception leaves through here, and rethrowAsSevenZipException always throws, so
        // control never falls past the catch.
        rethrowAsSevenZipException(kListArchiveSignature);
    }
}

bool isSupportedArchive(QFileDevice *archive)
{
    // The position is restored on success and on failure, so probing leaves the device where the
    // caller had it.
    const qint64 position = archive->pos();
    try {
        Library *lib = Library::instance();
        if (!lib)
            throw SevenZipException(tr("Lib7z", "Could not load codecs"));
        if (lib->formats().isEmpty())
            throw SevenZipException(tr("Lib7z", "Could not retrieve default format"));
        Ref<QIODeviceInStream> stream(new QIODeviceInStream(archive));
        ArchiveLink link;
        const bool ok = link.open(stream.get(), archive->fileName()) == kOk;
        // The probe link is closed at once, and the device is not added to the cache.
        link.close();
        archive->seek(position);
        return ok;
    } catch (...) {
        archive->seek(position);
        rethrowAsSevenZipException(kIsSupportedSignature);
    }
}

bool isSupportedArchive(const QString &archive)
{
    QFile file(archive);
    // A file that cannot be opened for reading counts as unsupported, not as an error.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

QByteArray formatKeyValuePairs(const QList<QVariant> &list)
{
    QByteArray result;
    // A dangling key without a value is left out.
    for (int i = 0; i + 1 < list.size(); i += 2) {
        if (!result.isEmpty())
            result += ", ";
        result += list[i].toString().toLocal8Bit() + " = " + list[i + 1].toString().toLocal8Bit();
    }
    return result;
}

} // namespace Lib7z
