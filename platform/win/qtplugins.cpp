// Qt is linked statically into the Windows program, so its plugins are too:
// these are the ones the installer uses, each imported here once. Only the
// Windows build compiles this file.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin) // the platform itself
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)  // the native widget style
Q_IMPORT_PLUGIN(QGifPlugin)                // the animated "running" icon
Q_IMPORT_PLUGIN(QICOPlugin)
Q_IMPORT_PLUGIN(QJpegPlugin)
