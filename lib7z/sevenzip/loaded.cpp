// The archive library as a shared library loaded at run time (ORLEN_7Z_LIBRARY).
#include "lib7z/sevenzip/library.h"

#include "orlen_config.h"
#include "platform/platform.h"

#include <QDir>
#include <QLibrary>

namespace SevenZip {

bool findEntryPoints(EntryPoints &entry, QString &error)
{
    // A bare name means the copy beside the program, and only that one: the
    // system's search would go on to the current folder, which may be one
    // anyone can write to.
    QString path = QString::fromUtf8(ORLEN_7Z_LIBRARY);
    if (QDir::isRelativePath(path))
        path = QString::fromStdString(platform::executableFolder()) + QLatin1Char('/') + path;
    // Never unloaded: objects of it may live until the process ends.
    auto *lib = new QLibrary(path);
    lib->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!lib->load()) {
        error = lib->errorString();
        delete lib;
        return false;
    }
    entry.createObject = reinterpret_cast<CreateObjectFn>(lib->resolve("CreateObject"));
    entry.numFormats = reinterpret_cast<GetNumberFn>(lib->resolve("GetNumberOfFormats"));
    entry.handlerProperty = reinterpret_cast<GetPropFn>(lib->resolve("GetHandlerProperty2"));
    entry.numMethods = reinterpret_cast<GetNumberFn>(lib->resolve("GetNumberOfMethods"));
    entry.methodProperty = reinterpret_cast<GetPropFn>(lib->resolve("GetMethodProperty"));
    entry.moduleProperty = reinterpret_cast<GetModulePropFn>(lib->resolve("GetModuleProp"));
    entry.sysAllocString = reinterpret_cast<SysAllocStringFn>(lib->resolve("SysAllocString"));
    entry.sysFreeString = reinterpret_cast<SysFreeStringFn>(lib->resolve("SysFreeString"));
    entry.variantClear = reinterpret_cast<VariantClearFn>(lib->resolve("VariantClear"));
    if (!entry.createObject || !entry.numFormats || !entry.handlerProperty || !entry.sysAllocString
        || !entry.sysFreeString || !entry.variantClear) {
        error = QStringLiteral("%1 is not a 7-Zip archive library").arg(lib->fileName());
        return false;
    }
    return true;
}

} // namespace SevenZip
