// .NET Framework 4.5 or later: found by the detector's XML (file route) or the
// patch tool's registry query (registry route), else installed once.
#include "flow/checkrules.h"
#include "flow/housekeeping.h"
#include "payload/release.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include "platform/platform.h"

#include <QBuffer>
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

namespace {

// The detector's output file, made here before the detector runs: new and
// protected, so that nothing planted at its path is written through by the
// detector, which runs elevated, and no other user can change what it writes.
bool createDetectorOutput(const QString &path, platform::FileId &made)
{
    const int fd = platform::createProtectedFile(path.toStdString());
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return false;
    return platform::fileIdOf(fd, made);
}

} // namespace

bool NewMainWindow::checkDotNet(bool installIfMissing)
{
    const QString folder = workingFolder();
    const QString detector = QStringLiteral("%1donet.exe").arg(folder);
    const QString output = QStringLiteral("%1checktest.xml").arg(folder);

    // An output left by an earlier run must not be read again.
    deleteFile(detector);
    deleteFile(output);

    platform::FileId made;
    if (!releaseTo(detector, QStringLiteral(":/donet.exe"))) {
        // Nothing to run: the registry route decides.
    } else if (!createDetectorOutput(output, made)) {
        qInfo() << "检测结果文件无法创建:" << output;
    } else {
        const QString program = releasedPath(detector);
        platform::makeRunnable(program.toStdString());
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(program, { output }, QIODevice::ReadWrite);
        process.waitForFinished(-1);
        process.close();
        QThread::msleep(100);
        convertToUtf8(output, &made);
        QThread::msleep(100);

        qInfo() << "文件读取Net";
        int version = 0;
        try {
            version = readDotNetXml(output, &made);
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

int NewMainWindow::readDotNetXml(const QString &path, const platform::FileId *made)
{
    // Read from the file the run made, or from nothing: whatever was put in
    // its place (a link to a file others may not read above all) is not.
    QByteArray content;
    platform::FileId id;
    if (!readRegularFile(path, content, &id) || (made && id != *made))
        return 0;
    QBuffer xml(&content);
    xml.open(QIODevice::ReadOnly | QIODevice::Text);
    return dotNetXmlVersion(xml);
}

void NewMainWindow::convertToUtf8(const QString &path, platform::FileId *made)
{
    QByteArray content;
    platform::FileId id;
    if (!readRegularFile(path, content, &id) || (made && id != *made)) {
        content.clear();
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
    if (made)
        platform::fileIdOf(out.handle(), *made);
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
    const QString tool = releasedPath(QStringLiteral("%1InstallPatch.exe").arg(workingFolder()));
    qInfo() << "系统读取Net";
    platform::makeRunnable(tool.toStdString());

    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(platform::systemFolder()));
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
        const QString program = releasedPath(installer);
        platform::makeRunnable(program.toStdString());
        findProcess(program, true);

        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(platform::systemFolder()));
        process.start(program, { QStringLiteral("/q"), QStringLiteral("/norestart") },
                      QIODevice::ReadWrite);
        process.waitForFinished(-1);
        process.close();
    }
    return checkDotNet(false);
}
