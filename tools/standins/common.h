// Shared bits of the stand-in programs: the state folder and the call log.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace standin {

QString stateFolder();
QString statePath(const QString &name);

// Appends "<program file name> <arguments>" to calls.log.
void recordCall(const char *argv0, const QStringList &arguments);

QStringList arguments(int argc, char **argv);
QByteArray env(const char *name);

struct Framework {
    QString listed;   // as the detector lists it, "4.5.2"
    QString registry; // as the registry holds it, "4.5.51209"
};

QList<Framework> installedFrameworks();
bool addFramework(const Framework &framework);

} // namespace standin
