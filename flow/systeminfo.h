// Hardware identifiers read through wmic (a stand-in program on our machines).
#pragma once

#include <QObject>
#include <QString>

class systeminfo : public QObject
{
    Q_OBJECT

public:
    explicit systeminfo(QObject *parent = nullptr);

    QString getBaseboardSerial();
    QString getDiskSerial();
    QString getCpuId();
    QString getMacAddress();

    // Runs one query and returns its values without the header line, several
    // values separated by single spaces; empty when nothing could be read.
    QString runWmic(const QString &command);
};
