// .NET Framework 4.5 or later: found by the detector's XML (file route) or the
// patch tool's registry query (registry route), else installed once.
#include "flow/checkrules.h"
#include "flow/housekeeping.h"
#include "payload/release.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include "platform/platform.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QTextCodec>
#include <QTextStream>
#include <QThread>
#include <QXmlStreamReader>

#include <new>

int dotNetFileVersion(const QString &version)
{
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    digits += QLatin1String("000");
    bool ok = false;
    const int number = digits.left(4).toInt(&ok, 10);
    return ok ? number : 0;
}

int dotNetXmlVersion(QIODevice &xml)
{
    int best = 0;
    QXmlStreamReader reader(&xml);
    reader.readNext();
    while (!reader.atEnd()) {
        if (reader.isStartElement()
            && (reader.name() == QLatin1String("framework")
                || reader.name() == QLatin1String("clrversion"))) {
            const QString version = reader.attributes().value(QLatin1String("version")).toString();
            best = qMax(best, dotNetFileVersion(version));
        }
        reader.readNext();
    }
    return best;
}

std::optional<int> dotNetRegistryVersion(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    QList<QByteArray> fields;
    for (const QByteArray &part : parts)
        if (!part.isEmpty())
            fields << part;
    if (fields.size() <= 2)
        return std::nullopt;
    QByteArray digits = fields.at(2).left(5);
    digits.replace('.', QByteArray());
    bool ok = false;
    const int number = digits.toInt(&ok, 10);
    return ok ? number : 0;
}

bool NewMainWindow::checkDotNet(bool installIfMissing)
{
    const QString folder = workingFolder();
    const QString detector = QStringLiteral("%1donet.exe").arg(folder);
    const QString output = QStringLiteral("%1checktest.xml").arg(folder);

    // An output left by an earlier run must not be read again.
    deleteFile(detector);
    deleteFile(output);

    if (copyOut(QStringLiteral(":/donet.exe"), detector)) {
        platform::makeRunnable(detector.toStdString());
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(detector, { output }, QIODevice::ReadWrite);
        process.waitForFinished(-1);
        process.close();
        QThread::msleep(100);
        convertToUtf8(output);
        QThread::msleep(100);

        qInfo() << "文件读取Net";
        int version = 0;
        try {
            version = readDotNetXml(output);
        } catch (const std::bad_alloc &e) {
            qDebug() << e.what();
            version = 0;
        }
        emit getNetVersion(version);
        QThread::msleep(100); // lets the window store and show the number first
        qInfo() << "net版本:" << QString::number(version);
        if (version >= 4500)
            return true;
    }
    return queryDotNetByHelper(installIfMissing);
}

int NewMainWindow::readDotNetXml(const QString &path)
{
    int version = 0;
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        version = dotNetXmlVersion(file);
        file.close();
    }
    return version;
}

void NewMainWindow::convertToUtf8(const QString &path)
{
    QByteArray content;
    QFile in(path);
    if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        content = in.readAll();
        in.close();
    } else {
        qInfo() << "转换文件格式:无法打开文件";
    }

    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    if (!utf8 || !gbk)
        return;
    QTextCodec::ConverterState state;
    utf8->toUnicode(content.constData(), content.size(), &state);
    if (state.invalidChars == 0)
        return;

    // Not UTF-8: the detector wrote the system's Chinese code page.
    const QString text = gbk->toUnicode(content);
    // Rewritten as a new file: a link planted in the working folder since the
    // detector wrote it is not written through.
    QFile out(path);
    if (!openAnew(out))
        return;
    QTextStream stream(&out);
    stream.setCodec(utf8);
    stream.setGenerateByteOrderMark(false);
    stream.seek(0);
    stream << text;
    stream.flush();
    out.close();
}

bool NewMainWindow::queryDotNetByHelper(bool installIfMissing)
{
    // The patch tool the payload release put into the working folder. A copy
    // in the user's temporary folder is never run: anyone can put one there,
    // and this program runs elevated.
    const QString tool = QStringLiteral("%1InstallPatch.exe").arg(workingFolder());
    qInfo() << "系统读取Net";
    platform::makeRunnable(tool.toStdString());

    QProcess process;
    process.start(tool, { QStringLiteral("getnet") }, QIODevice::ReadWrite);
    process.waitForStarted(-1);
    process.waitForFinished(-1);

    bool found = false;
    while (!process.atEnd()) {
        const std::optional<int> version = dotNetRegistryVersion(process.readLine());
        if (!version)
            continue;
        emit getNetVersion(*version);
        if (*version >= 452) {
            found = true;
            break;
        }
    }
    qInfo() << "net检测结果：" << found;
    if (!found && installIfMissing)
        return installDotNet();
    return found;
}

bool NewMainWindow::installDotNet()
{
    emit updateUI(-1, tr("正在检测！"), 3, tr("正在安装.net框架"));
    const QString installer =
        QStringLiteral("%1/%2").arg(workingFolder(), QStringLiteral("net4.5.2.exe"));
    // Whatever stands there when the release fails is not ours to run.
    if (releaseFile(installer, QStringLiteral(":/webnet4.5.2.exe"))) {
        platform::makeRunnable(installer.toStdString());
        findProcess(installer, true);

        QProcess process;
        process.start(installer, { QStringLiteral("/q"), QStringLiteral("/norestart") },
                      QIODevice::ReadWrite);
        process.waitForFinished(-1);
        process.close();
    }
    return checkDotNet(false);
}
