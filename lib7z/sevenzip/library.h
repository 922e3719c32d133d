// The archive library, loaded at run time or linked in, with the formats this
// facade accepts.
#pragma once

#include "lib7z/sevenzip/interfaces.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

namespace SevenZip {

using CreateObjectFn = HRESULT(Z7_CALL *)(const GUID *, const GUID *, void **);
using GetNumberFn = HRESULT(Z7_CALL *)(uint32_t *);
using GetPropFn = HRESULT(Z7_CALL *)(uint32_t, PROPID, PROPVARIANT *);
using GetModulePropFn = HRESULT(Z7_CALL *)(PROPID, PROPVARIANT *);
using SysAllocStringFn = BSTR(Z7_CALL *)(const wchar_t *);
using SysFreeStringFn = void(Z7_CALL *)(BSTR);
using VariantClearFn = HRESULT(Z7_CALL *)(PROPVARIANT *);

// The archive library's exported functions and the string and variant
// functions that go with its memory. Optional ones may be null.
struct EntryPoints {
    CreateObjectFn createObject = nullptr;
    GetNumberFn numFormats = nullptr;
    GetPropFn handlerProperty = nullptr;
    GetNumberFn numMethods = nullptr;    // optional
    GetPropFn methodProperty = nullptr;  // optional
    GetModulePropFn moduleProperty = nullptr; // optional
    SysAllocStringFn sysAllocString = nullptr;
    SysFreeStringFn sysFreeString = nullptr;
    VariantClearFn variantClear = nullptr;
};

// Where they come from is the build's choice: a library loaded at run time
// (loaded.cpp) or the archive code linked into the program (linked.cpp).
// Called once; false with the reason when they cannot be had.
bool findEntryPoints(EntryPoints &entry, QString &error);

struct Format {
    QString name;
    GUID classId {};
    QStringList extensions;    // e.g. "xz", "txz"
    QStringList addExtensions; // per extension: what the content is ("*" = nothing, ".tar")
    bool canWrite = false;
    QVector<QByteArray> signatures;
    uint32_t signatureOffset = 0;
};

struct Method {
    quint64 id = 0;
    QString name;
    bool decodes = false;
};

class Library
{
public:
    // The loaded library, or null when it cannot be loaded (errorString says
    // why). Loads on the first call; thread-safe.
    static Library *instance();
    static QString errorString();

    // The formats the facade registers, in registration order: 7z, xz, Split,
    // lzma, lzma86 (those the library has).
    const QVector<Format> &formats() const { return m_formats; }
    int formatIndex(const QString &name) const;
    // Every method the library itself decodes or encodes.
    const QVector<Method> &methods() const { return m_methods; }
    quint32 version() const { return m_version; }

    Ref<IInArchive> createInArchive(int format) const;
    Ref<IOutArchive> createOutArchive(int format) const;

    // The library's own string and variant memory.
    BSTR allocString(const QString &text) const;
    void freeString(BSTR s) const;
    void clear(PROPVARIANT *v) const;

private:
    Library() = default;
    bool load(QString &error);

    CreateObjectFn m_createObject = nullptr;
    SysAllocStringFn m_sysAllocString = nullptr;
    SysFreeStringFn m_sysFreeString = nullptr;
    VariantClearFn m_variantClear = nullptr;
    QVector<Format> m_formats;
    QVector<Method> m_methods;
    quint32 m_version = 0;
};

// A variant whose contents go back to the library when it goes.
struct PropVariant : PROPVARIANT {
    PropVariant()
    {
        std::memset(static_cast<PROPVARIANT *>(this), 0, sizeof(PROPVARIANT));
    }
    ~PropVariant() { clear(); }
    PropVariant(const PropVariant &) = delete;
    PropVariant &operator=(const PropVariant &) = delete;
    void clear();
};

// Strings cross the boundary as UTF-16 code units widened to wchar_t, on every
// system (so characters outside the BMP travel as surrogate pairs).
QString fromWide(const wchar_t *text);
QString fromWide(const wchar_t *text, size_t length);
std::vector<wchar_t> toWide(const QString &text); // NUL-terminated

} // namespace SevenZip
