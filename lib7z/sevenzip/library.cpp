/*
 * Loads the archive library once per process and builds the formats and methods that callers
 * choose from. Library::instance guards a single load attempt with a mutex. load takes the
 * functions from findEntryPoints, reads every handler's properties into Format records, and keeps
 * only the formats named in kRegistered, in that order. Later calls create archive objects by
 * index into that filtered list and send string and variant memory back through the library's own
 * functions. fromWide and toWide convert between QString and the boundary's wchar_t strings.
 */
#include "lib7z/sevenzip/library.h"

#include <QMutex>
#include <QMutexLocker>

namespace SevenZip {

namespace {

// instance and errorString share these, and they are only touched with loadMutex held.
QMutex loadMutex;
Library *loaded = nullptr;
bool tried = false;
QString loadError;

// The archive formats the facade supports, in the order they are tried
// after the signature matches.
const char *const kRegistered[] = { "7z", "xz", "Split", "lzma", "lzma86" };

QString variantString(const PROPVARIANT &v)
{
    // Empty for any non-string variant or a null string, so a missing property leaves the field
    // empty.
    return v.vt == VT_BSTR && v.bstrVal ? fromWide(v.bstrVal) : QString();
}

// A BSTR holding raw bytes: its byte length sits just before the data.
QByteArray variantBytes(const PROPVARIANT &v)
{
    if (v.vt != VT_BSTR || !v.bstrVal)
        return QByteArray();
    // Reads the BSTR length prefix, a 32-bit byte count just before the data. For example, a
    // prefix of 16 yields a 16-byte array, which load then checks against sizeof(GUID).
    const char *data = reinterpret_cast<const char *>(v.bstrVal);
    uint32_t length = 0;
    std::memcpy(&length, data - sizeof(uint32_t), sizeof length);
    return QByteArray(data, int(length));
}

} // namespace

QString fromWide(const wchar_t *text)
{
    if (!text)
        return QString();
    size_t n = 0;
    while (text[n])
        ++n;
    return fromWide(text, n);
}

QString fromWide(const wchar_t *text, size_t length)
{
    QString out;
    out.resize(int(length));
    QChar *d = out.data();
    for (size_t i = 0; i < length; ++i)
        d[i] = QChar(ushort(uint32_t(text[i]) & 0xFFFFu));
    return out;
}

std::vector<wchar_t> toWide(const QString &text)
{
    // The one extra zero element is the terminator, so data() can go straight to NUL-terminated
    // callees such as allocString.
    std::vector<wchar_t> out(size_t(text.size()) + 1, wchar_t(0));
    const QChar *s = text.constData();
    for (int i = 0; i < text.size(); ++i)
        out[size_t(i)] = wchar_t(s[i].unicode());
    return out;
}

void PropVariant::clear()
{
    if (vt != VT_EMPTY) {
        if (Library *lib = Library::instance())
            lib->clear(this);
    }
    // Zeroing after the release leaves vt as VT_EMPTY, so a second clear, or the destructor after
    // an explicit clear, does not hand the same contents to the library twice.
    std::memset(static_cast<PROPVARIANT *>(this), 0, sizeof(PROPVARIANT));
}

Library *Library::instance()
{
    QMutexLocker lock(&loadMutex);
    // tried is set before loading, so a failed load is never retried: later calls return null, and
    // errorString keeps the first reason.
    if (!tried) {
        tried = true;
        auto *lib = new Library;
        // On success, the Library is kept for the rest of the process and never deleted.
        if (lib->load(loadError))
            loaded = lib;
        else
            delete lib;
    }
    return loaded;
}

QString Library::errorString()
{
    QMutexLocker lock(&loadMutex);
    return loadError;
}

bool Library::load(QString &error)
{
    EntryPoints entry;
    if (!findEntryPoints(entry, error))
        return false;
    m_createObject = entry.createObject;
    auto numFormats = entry.numFormats;
    auto handlerProp = entry.handlerProperty;
    auto numMethods = entry.numMethods;
    auto methodProp = entry.methodProperty;
    auto moduleProp = entry.moduleProperty;
    m_sysAllocString = entry.sysAllocString;
    m_sysFreeString = entry.sysFreeString;
    m_variantClear = entry.variantClear;

    // The module version is taken only when it comes back as VT_UI4; otherwise m_version stays 0.
    if (moduleProp) {
        PROPVARIANT v {};
        if (moduleProp(1, &v) == kOk && v.vt == VT_UI4)
            m_version = v.ulVal;
        m_variantClear(&v);
    }

    // Zeroes the variant before each call, so a failed or unset property leaves it VT_EMPTY and
    // the m_variantClear after every lookup has nothing to free.
    auto prop = [&](uint32_t index, PROPID id, PROPVARIANT &v) {
        std::memset(&v, 0, sizeof v);
        return handlerProp(index, id, &v) == kOk;
    };
    uint32_t count = 0;
    // A failing count is treated as no formats: m_formats stays empty while load still succeeds.
    if (numFormats(&count) != kOk)
        count = 0;
    QVector<Format> all;
    for (uint32_t i = 0; i < count; ++i) {
        Format f;
        PROPVARIANT v;
        if (prop(i, kHandlerName, v))
            f.name = variantString(v);
        m_variantClear(&v);
        if (prop(i, kHandlerClassId, v)) {
            const QByteArray id = variantBytes(v);
            // Only a blob exactly the size of a GUID is copied; any other length leaves classId as
            // it was initialised.
            if (id.size() == int(sizeof(GUID)))
                std::memcpy(&f.classId, id.constData(), sizeof(GUID));
        }
        m_variantClear(&v);
        if (prop(i, kHandlerExtension, v))
            f.extensions = variantString(v).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_variantClear(&v);
        if (prop(i, kHandlerAddExtension, v))
            f.addExtensions = variantString(v).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_variantClear(&v);
        if (prop(i, kHandlerUpdate, v))
            f.canWrite = v.vt == VT_BOOL && v.boolVal != 0;
        m_variantClear(&v);
        if (prop(i, kHandlerSignature, v)) {
            const QByteArray sig = variantBytes(v);
            if (!sig.isEmpty())
                f.signatures.append(sig);
        }
        m_variantClear(&v);
        if (prop(i, kHandlerMultiSignature, v)) {
            const QByteArray multi = variantBytes(v);
            // Each entry is a length byte followed by that many bytes, so {3, a, b, c, 2, x, y}
            // gives the signatures abc and xy. A zero length, or an entry running past the end,
            // stops the walk and keeps the entries already read.
            for (int at = 0; at < multi.size();) {
                const int len = uchar(multi[at]);
                if (len == 0 || at + 1 + len > multi.size())
                    break;
                f.signatures.append(multi.mid(at + 1, len));
                at += 1 + len;
            }
        }
        m_variantClear(&v);
        if (prop(i, kHandlerSignatureOffset, v) && v.vt == VT_UI4)
            f.signatureOffset = v.ulVal;
        m_variantClear(&v);
        all.append(f);
    }
    // m_formats holds only the names in kRegistered, in that order, and a name the library lacks
    // is skipped. An index from formatIndex or formats() is therefore a position in this list, not
    // the library's own format number.
    for (const char *name : kRegistered) {
        for (const Format &f : all) {
            if (f.name == QLatin1String(name)) {
                m_formats.append(f);
                break;
            }
        }
    }

    uint32_t methodCount = 0;
    // Both method functions are optional; without them, or when the count fails, m_methods stays
    // empty.
    if (numMethods && methodProp && numMethods(&methodCount) == kOk) {
        for (uint32_t i = 0; i < methodCount; ++i) {
            Method m;
            PROPVARIANT v {};
            if (methodProp(i, kMethodId, &v) == kOk && v.vt == VT_UI8)
                m.id = v.uhVal;
            m_variantClear(&v);
            // Reset between lookups, since the prop lambda is not used here, so each call starts
            // from VT_EMPTY.
            std::memset(&v, 0, sizeof v);
            if (methodProp(i, kMethodName, &v) == kOk)
                m.name = variantString(v);
            m_variantClear(&v);
            std::memset(&v, 0, sizeof v);
            if (methodProp(i, kMethodDecoder, &v) == kOk)
                m.decodes = v.vt == VT_BSTR;
            m_variantClear(&v);
            m_methods.append(m);
        }
    }
    return true;
}

int Library::formatIndex(const QString &name) const
{
    for (int i = 0; i < m_formats.size(); ++i) {
        if (m_formats[i].name == name)
            return i;
    }
    return -1;
}

Ref<IInArchive> Library::createInArchive(int format) const
{
    void *p = nullptr;
    // An out-of-range index, a failed call or a null result all give an empty Ref. The object
    // comes back already counted, so it is adopted.
    if (format < 0 || format >= m_formats.size()
        || m_createObject(&m_formats[format].classId, &IID_IInArchive, &p) != kOk || !p)
        return Ref<IInArchive>();
    return Ref<IInArchive>::adopt(static_cast<IInArchive *>(p));
}

Ref<IOutArchive> Library::createOutArchive(int format) const
{
    void *p = nullptr;
    if (format < 0 || format >= m_formats.size()
        || m_createObject(&m_formats[format].classId, &IID_IOutArchive, &p) != kOk || !p)
        return Ref<IOutArchive>();
    return Ref<IOutArchive>::adopt(static_cast<IOutArchive *>(p));
}

BSTR Library::allocString(const QString &text) const
{
    const std::vector<wchar_t> w = toWide(text);
    // w lives until the return, long enough for the allocator to read the NUL-terminated text.
    return m_sysAllocString(w.data());
}

void Library::freeString(BSTR s) const
{
    // A null string is accepted and skipped.
    if (s)
        m_sysFreeString(s);
}

void Library::clear(PROPVARIANT *v) const
{
    m_variantClear(v);
}

} // namespace SevenZip
