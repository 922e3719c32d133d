// Which translation the window installs, from the system locale.
#pragma once

#include <QLocale>
#include <QString>

// The resource path of the translation for a language: English and Japanese
// have their own files; Tai Nua and the locales whose native country name is
// "台灣" get Traditional Chinese; everything else Simplified Chinese.
QString translationFileFor(QLocale::Language language, const QString &nativeCountryName);
QString translationFileFor(const QLocale &locale);
