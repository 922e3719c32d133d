// Our own declarations of the archive library's plugin interface: the COM-style
// base, the stream, callback and archive interfaces, and the value types that
// cross the boundary. Only the slots we call or implement matter, but every
// interface lists all of its methods so the vtable order is right.
#pragma once

#include "platform/abi.h"

#include <cstdint>
#include <cstring>

// Every interface slot and exported entry point is declared with this calling convention, so our
// calls and our implementations match the library's on each platform.
#define Z7_CALL PLATFORM_COMCALL

namespace SevenZip {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t *;

// Result codes.
constexpr HRESULT kOk = 0;
// This is a success code distinct from kOk. Code that tests for kOk alone, as Ref::query does,
// treats it as not done.
constexpr HRESULT kFalse = 1;
constexpr HRESULT kNotImpl = int32_t(0x80004001u);
constexpr HRESULT kNoInterface = int32_t(0x80004002u);
constexpr HRESULT kAbort = int32_t(0x80004004u);
constexpr HRESULT kFail = int32_t(0x80004005u);
constexpr HRESULT kInvalidFunction = int32_t(0x80030001u);
constexpr HRESULT kOutOfMemory = int32_t(0x8007000Eu);
constexpr HRESULT kInvalidArg = int32_t(0x80070057u);
constexpr HRESULT kNegativeSeek = int32_t(0x80070083u);

// Sixteen bytes with no padding (4 + 2 + 2 + 8). That is why operator== can compare raw bytes with
// memcmp, and why a 16-byte class-id blob can be copied straight into it.
struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    bool operator==(const GUID &o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
};

// {23170F69-40C1-278A-0000-00gg00ss0000}
constexpr GUID interfaceId(uint8_t group, uint8_t sub)
{
    // The group goes to data4[3] and the sub-id to data4[5]. For example, interfaceId(0x06, 0x60),
    // used for IInArchive, gives data4 = {0, 0, 0, 0x06, 0, 0x60, 0, 0}.
    return GUID { 0x23170F69, 0x40C1, 0x278A, { 0, 0, 0, group, 0, sub, 0, 0 } };
}
// {23170F69-40C1-278A-1000-000110ff0000}
constexpr GUID formatClassId(uint8_t id)
{
    // Only the format id varies, and it is placed in data4[5]; every other byte is fixed.
    return GUID { 0x23170F69, 0x40C1, 0x278A, { 0x10, 0, 0, 0x01, 0x10, id, 0, 0 } };
}

constexpr GUID IID_IUnknown = { 0, 0, 0, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
// Each id must equal the one the library compares against. A wrong group or sub-id shows up only
// as Ref::query returning an empty Ref.
constexpr GUID IID_IProgress = interfaceId(0x00, 0x05);
constexpr GUID IID_ISequentialInStream = interfaceId(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = interfaceId(0x03, 0x02);
constexpr GUID IID_IInStream = interfaceId(0x03, 0x03);
constexpr GUID IID_IOutStream = interfaceId(0x03, 0x04);
constexpr GUID IID_IStreamGetSize = interfaceId(0x03, 0x06);
constexpr GUID IID_ISetProperties = interfaceId(0x06, 0x03);
constexpr GUID IID_IArchiveOpenCallback = interfaceId(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = interfaceId(0x06, 0x20);
constexpr GUID IID_IInArchiveGetStream = interfaceId(0x06, 0x40);
constexpr GUID IID_IInArchive = interfaceId(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = interfaceId(0x06, 0x80);
constexpr GUID IID_IOutArchive = interfaceId(0x06, 0xA0);

// Value types.
enum : VARTYPE {
    // VT_EMPTY is zero, so a memset-cleared PROPVARIANT, as PropVariant and Library::load produce,
    // is an empty one. The values are the library's and must not be renumbered.
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_FILETIME = 64,
};
// True is stored as all bits set, while Library::load reads any nonzero boolVal as true.
constexpr int16_t kVariantTrue = -1;

// Mirrors the library's variant layout: an 8-byte header of the tag and three reserved words, then
// an 8-byte union. vt selects which union member is valid. VT_BSTR contents belong to the
// library's allocator and are released through Library::clear.
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t reserved1; // for VT_FILETIME: the precision
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t hVal;
        uint64_t uhVal;
        int16_t boolVal;
        uint64_t filetime;
        BSTR bstrVal;
    };
};
// Guards the layout: a wrong field size would shift the union, and every property read would pick
// up the wrong bytes.
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT is 16 bytes");

// Item and archive property ids.
enum : PROPID {
    // The numbers are the library's; the gaps between them are ids not named here and must not be
    // closed up.
    kpidMainSubfile = 1,
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidIsAnti = 21,
    kpidMethod = 22,
};

// Handler (format) property ids.
enum : PROPID {
    // Library::load reads these per format. kHandlerClassId and both signature ids come back as
    // VT_BSTR byte blobs, kHandlerUpdate as a bool, kHandlerSignatureOffset as a UI4, and the rest
    // as strings.
    kHandlerName = 0,
    kHandlerClassId = 1,
    kHandlerExtension = 2,
    kHandlerAddExtension = 3,
    kHandlerUpdate = 4,
    kHandlerSignature = 6,
    kHandlerMultiSignature = 7,
    kHandlerSignatureOffset = 8,
};

// Method property ids.
enum : PROPID {
    // Library::load reads these per method: the id is taken only as VT_UI8, and kMethodDecoder
    // counts as present only when it comes back as VT_BSTR.
    kMethodId = 0,
    kMethodName = 1,
    kMethodDecoder = 2,
};

// Extraction: the ask modes and the per-item results.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
// Per-item results reported through SetOperationResult. The values are the library's and must not
// be renumbered.
enum : int32_t {
    kOpOk = 0,
    kOpUnsupportedMethod = 1,
    kOpDataError = 2,
    kOpCrcError = 3,
    kOpUnavailable = 4,
    kOpUnexpectedEnd = 5,
    kOpDataAfterEnd = 6,
    kOpIsNotArc = 7,
    kOpHeadersError = 8,
    kOpWrongPassword = 9,
};

// The interfaces. None has a virtual destructor: the slots are exactly the
// three of IUnknown followed by the interface's methods.
class IUnknown
{
public:
    // On success, *out holds a reference already counted for the caller, which is why Ref::query
    // adopts it rather than calling AddRef again.
    virtual HRESULT Z7_CALL QueryInterface(const GUID &iid, void **out) = 0;
    virtual uint32_t Z7_CALL AddRef() = 0;
    virtual uint32_t Z7_CALL Release() = 0;

protected:
    // Protected and non-virtual, so no code can delete through an interface pointer; objects are
    // released, not deleted.
    ~IUnknown() = default;
};

// Each derived interface's slots follow its base's slots in declaration order. The order of these
// pure virtuals is therefore the vtable layout and must not change.
class ISequentialInStream : public IUnknown
{
public:
    // *processed receives the number of bytes actually read, which may be fewer than size. The
    // implementations in streams.cpp report zero, not an error, at the end of data.
    virtual HRESULT Z7_CALL Read(void *data, uint32_t size, uint32_t *processed) = 0;

protected:
    ~ISequentialInStream() = default;
};

class ISequentialOutStream : public IUnknown
{
public:
    virtual HRESULT Z7_CALL Write(const void *data, uint32_t size, uint32_t *processed) = 0;

protected:
    ~ISequentialOutStream() = default;
};

class IInStream : public ISequentialInStream
{
public:
    // origin is 0, 1 or 2 for start, current position and end, as the stream implementations
    // interpret it; any other value gives kInvalidFunction there.
    virtual HRESULT Z7_CALL Seek(int64_t offset, uint32_t origin, uint64_t *newPosition) = 0;

protected:
    ~IInStream() = default;
};

class IOutStream : public ISequentialOutStream
{
public:
    // Repeats IInStream's Seek because the output branch does not derive from it, so here the slot
    // comes after Write.
    virtual HRESULT Z7_CALL Seek(int64_t offset, uint32_t origin, uint64_t *newPosition) = 0;
    virtual HRESULT Z7_CALL SetSize(uint64_t size) = 0;

protected:
    ~IOutStream() = default;
};

class IStreamGetSize : public IUnknown
{
public:
    virtual HRESULT Z7_CALL GetSize(uint64_t *size) = 0;

protected:
    ~IStreamGetSize() = default;
};

class IProgress : public IUnknown
{
public:
    virtual HRESULT Z7_CALL SetTotal(uint64_t total) = 0;
    virtual HRESULT Z7_CALL SetCompleted(const uint64_t *completed) = 0;

protected:
    ~IProgress() = default;
};

class IArchiveOpenCallback : public IUnknown
{
public:
    virtual HRESULT Z7_CALL SetTotal(const uint64_t *files, const uint64_t *bytes) = 0;
    virtual HRESULT Z7_CALL SetCompleted(const uint64_t *files, const uint64_t *bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

class IArchiveExtractCallback : public IProgress
{
public:
    virtual HRESULT Z7_CALL GetStream(uint32_t index, ISequentialOutStream **out, int32_t askMode) = 0;
    virtual HRESULT Z7_CALL PrepareOperation(int32_t askMode) = 0;
    virtual HRESULT Z7_CALL SetOperationResult(int32_t result) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

class IInArchiveGetStream : public IUnknown
{
public:
    virtual HRESULT Z7_CALL GetStream(uint32_t index, ISequentialInStream **stream) = 0;

protected:
    ~IInArchiveGetStream() = default;
};

class IInArchive : public IUnknown
{
public:
    virtual HRESULT Z7_CALL Open(IInStream *stream, const uint64_t *maxCheckStartPosition,
                                 IArchiveOpenCallback *callback) = 0;
    virtual HRESULT Z7_CALL Close() = 0;
    virtual HRESULT Z7_CALL GetNumberOfItems(uint32_t *count) = 0;
    virtual HRESULT Z7_CALL GetProperty(uint32_t index, PROPID propId, PROPVARIANT *value) = 0;
    virtual HRESULT Z7_CALL Extract(const uint32_t *indices, uint32_t count, int32_t testMode,
                                    IArchiveExtractCallback *callback) = 0;
    virtual HRESULT Z7_CALL GetArchiveProperty(PROPID propId, PROPVARIANT *value) = 0;
    virtual HRESULT Z7_CALL GetNumberOfProperties(uint32_t *count) = 0;
    virtual HRESULT Z7_CALL GetPropertyInfo(uint32_t index, BSTR *name, PROPID *propId, VARTYPE *type) = 0;
    virtual HRESULT Z7_CALL GetNumberOfArchiveProperties(uint32_t *count) = 0;
    virtual HRESULT Z7_CALL GetArchivePropertyInfo(uint32_t index, BSTR *name, PROPID *propId,
                                                   VARTYPE *type) = 0;

protected:
    ~IInArchive() = default;
};

class IArchiveUpdateCallback : public IProgress
{
public:
    virtual HRESULT Z7_CALL GetUpdateItemInfo(uint32_t index, int32_t *newData, int32_t *newProps,
                                              uint32_t *indexInArchive) = 0;
    virtual HRESULT Z7_CALL GetProperty(uint32_t index, PROPID propId, PROPVARIANT *value) = 0;
    virtual HRESULT Z7_CALL GetStream(uint32_t index, ISequentialInStream **stream) = 0;
    virtual HRESULT Z7_CALL SetOperationResult(int32_t result) = 0;

protected:
    ~IArchiveUpdateCallback() = default;
};

class IOutArchive : public IUnknown
{
public:
    virtual HRESULT Z7_CALL UpdateItems(ISequentialOutStream *out, uint32_t count,
                                        IArchiveUpdateCallback *callback) = 0;
    virtual HRESULT Z7_CALL GetFileTimeType(uint32_t *type) = 0;

protected:
    ~IOutArchive() = default;
};

class ISetProperties : public IUnknown
{
public:
    virtual HRESULT Z7_CALL SetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                                          uint32_t count) = 0;

protected:
    ~ISetProperties() = default;
};

// A reference held by us: released when it goes.
template <typename T>
class Ref
{
public:
    Ref() = default;
    // Takes a new reference on a pointer that its giver still counts. For a pointer already
    // counted for us, use adopt instead, or the count stays one too high.
    explicit Ref(T *p) : ptr(p) { if (ptr) ptr->AddRef(); }
    Ref(const Ref &o) : ptr(o.ptr) { if (ptr) ptr->AddRef(); }
    // Leaves the source null, so only one Ref releases the pointer.
    Ref(Ref &&o) noexcept : ptr(o.ptr) { o.ptr = nullptr; }
    ~Ref() { reset(); }
    // Copy-and-swap: the by-value parameter has already taken a reference (copy) or stolen one
    // (move). After the swap it holds the old pointer and releases it when it goes out of scope,
    // so self-assignment is harmless.
    Ref &operator=(Ref o) noexcept
    {
        T *t = ptr;
        ptr = o.ptr;
        o.ptr = t;
        return *this;
    }
    void reset()
    {
        if (ptr)
            ptr->Release();
        ptr = nullptr;
    }
    // For out-parameters that hand us a reference already taken.
    T **receive()
    {
        // Releases any current reference first, because the callee overwrites ptr without
        // releasing what was there.
        reset();
        return &ptr;
    }
    T *get() const { return ptr; }
    T *operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    // Takes over a reference somebody already counted for us.
    static Ref adopt(T *p)
    {
        Ref r;
        r.ptr = p;
        return r;
    }

    // Returns an empty Ref when this Ref is empty, when the call fails, or when it yields null. On
    // success the result is adopted, because QueryInterface has already counted it.
    template <typename U>
    Ref<U> query(const GUID &iid) const
    {
        void *p = nullptr;
        if (ptr && ptr->QueryInterface(iid, &p) == kOk && p)
            return Ref<U>::adopt(static_cast<U *>(p));
        return Ref<U>();
    }

private:
    T *ptr = nullptr;
};

} // namespace SevenZip
