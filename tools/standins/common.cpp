#include "common.h"
#include "standinvars.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace standin {

QByteArray env(const char *name) { return qgetenv(name); }

QString stateFolder()
{
    // An unset or empty variable falls back to the temporary folder; mkpath runs on each call and
    // its result is ignored, so a later open reports any failure.
    QString dir = QString::fromLocal8Bit(env(stateVar));
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/orlen-standin");
    QDir().mkpath(dir);
    return dir;
}

QString statePath(const QString &name) { return stateFolder() + QLatin1Char('/') + name; }

QStringList arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

void recordCall(const char *argv0, const QStringList &arguments)
{
    QFile log(statePath(QStringLiteral("calls.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Only the file name of argv0 is logged, so "/x/donet.exe a.xml" becomes the line "donet.exe
    // a.xml".
    QStringList line { QFileInfo(QString::fromLocal8Bit(argv0)).fileName() };
    line << arguments;
    log.write(line.join(QLatin1Char(' ')).toUtf8() + '\n');
}

QList<Framework> installedFrameworks()
{
    QFile file(statePath(QStringLiteral("dotnet.txt")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return { { QStringLiteral("2.0.50727"), QStringLiteral("2.0.50727") },
                 { QStringLiteral("3.5"), QStringLiteral("3.5.30729.4926") },
                 { QStringLiteral("4.8"), QStringLiteral("4.8.04084") } };
    }
    QList<Framework> list;
    while (!file.atEnd()) {
        // Lines split on runs of whitespace; a one-word line uses that word for both fields ("4.8"
        // gives 4.8 and 4.8), and blank lines are skipped.
        const QStringList parts = QString::fromUtf8(file.readLine()).simplified().split(
            QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            list.append({ parts.first(), parts.value(1, parts.first()) });
    }
    return list;
}

bool addFramework(const Framework &framework)
{
    const QString path = statePath(QStringLiteral("dotnet.txt"));
    QList<Framework> list = installedFrameworks(); // keeps the defaults when new
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    bool known = false;
    // Duplicates match on the listed version only; an existing entry keeps its registry value.
    for (const Framework &f : list)
        known = known || f.listed == framework.listed;
    if (!known)
        list.append(framework);
    for (const Framework &f : list)
        file.write((f.listed + QLatin1Char(' ') + f.registry + QLatin1Char('\n')).toUtf8());
    return true;
}

} // namespace standin
