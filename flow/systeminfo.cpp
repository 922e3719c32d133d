#include "flow/systeminfo.h"

#include "platform/platform.h"

#include <QProcess>

namespace {
QString queryCommand(platform::HardwareQuery query)
{
    return QString::fromStdString(platform::hardwareQueryCommand(query));
}
} // namespace

systeminfo::systeminfo(QObject *parent)
    : QObject(parent)
{
}

QString systeminfo::getBaseboardSerial()
{
    return runWmic(queryCommand(platform::HardwareQuery::BaseboardSerial));
}

QString systeminfo::getDiskSerial()
{
    return runWmic(queryCommand(platform::HardwareQuery::DiskSerial));
}

QString systeminfo::getCpuId() { return runWmic(queryCommand(platform::HardwareQuery::CpuId)); }

QString systeminfo::getMacAddress()
{
    return runWmic(queryCommand(platform::HardwareQuery::MacAddress));
}

QString systeminfo::runWmic(const QString &command)
{
    const QStringList argv = QProcess::splitCommand(command);
    if (argv.isEmpty())
        return QString();
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(platform::systemFolder()));
    process.start(argv.first(), argv.mid(1), QIODevice::ReadWrite);
    // wmic reads its input to the end when that is a pipe: without this it
    // would wait out the whole time limit.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    QByteArray output = process.readAllStandardOutput();
    if (output.isEmpty())
        return QString();
    const int zero = output.indexOf('\0');
    if (zero >= 0)
        output.truncate(zero);
    QString text = QString::fromLocal8Bit(output);

    // wmic prints the column name as a header in its own capitalisation.
    const QString column = command.split(QLatin1Char(' ')).last();
    text.remove(column, Qt::CaseInsensitive);
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text.simplified();
}
