// The archive code linked into the program (the Windows build): the same entry
// points a 7-Zip library exports, called directly. Its strings and variants
// are the system's OLE automation ones.
#include "lib7z/sevenzip/library.h"

extern "C" {
SevenZip::HRESULT Z7_CALL CreateObject(const SevenZip::GUID *, const SevenZip::GUID *, void **);
SevenZip::HRESULT Z7_CALL GetNumberOfFormats(uint32_t *);
SevenZip::HRESULT Z7_CALL GetHandlerProperty2(uint32_t, SevenZip::PROPID, SevenZip::PROPVARIANT *);
SevenZip::HRESULT Z7_CALL GetNumberOfMethods(uint32_t *);
SevenZip::HRESULT Z7_CALL GetMethodProperty(uint32_t, SevenZip::PROPID, SevenZip::PROPVARIANT *);
SevenZip::HRESULT Z7_CALL GetModuleProp(SevenZip::PROPID, SevenZip::PROPVARIANT *);
SevenZip::BSTR Z7_CALL SysAllocString(const wchar_t *);
void Z7_CALL SysFreeString(SevenZip::BSTR);
SevenZip::HRESULT Z7_CALL VariantClear(SevenZip::PROPVARIANT *);
}

namespace SevenZip {

bool findEntryPoints(EntryPoints &entry, QString &)
{
    entry.createObject = &CreateObject;
    entry.numFormats = &GetNumberOfFormats;
    entry.handlerProperty = &GetHandlerProperty2;
    entry.numMethods = &GetNumberOfMethods;
    entry.methodProperty = &GetMethodProperty;
    entry.moduleProperty = &GetModuleProp;
    entry.sysAllocString = &SysAllocString;
    entry.sysFreeString = &SysFreeString;
    entry.variantClear = &VariantClear;
    return true;
}

} // namespace SevenZip
