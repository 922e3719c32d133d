/*
 * Maps a locale to the resource path of the translation to install, choosing by language first
 * and, failing that, by the locale's native country name.
 */
#include "window/language.h"

namespace {
// QLocale::TaiNua, which Qt marks deprecated because it has no locale data.
constexpr int taiNua = 310;
}

QString translationFileFor(QLocale::Language language, const QString &nativeCountryName)
{
    if (language == QLocale::English)
        return QStringLiteral(":/EN.qm");
    if (language == QLocale::Japanese)
        return QStringLiteral(":/JP.qm");
    if (int(language) == taiNua)
        return QStringLiteral(":/TC.qm");
    // Checked after the language tests, so an English or Japanese locale with this country name
    // still gets its own file.
    if (nativeCountryName == QStringLiteral("台灣"))
        return QStringLiteral(":/TC.qm");
    return QStringLiteral(":/CN.qm");
}

QString translationFileFor(const QLocale &locale)
{
    return translationFileFor(locale.language(), locale.nativeCountryName());
}
