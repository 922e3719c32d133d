// The payload release: the patch tool and the setup package out of the
// resources into the working folder, at the start of every run.
#include "payload/release.h"
#include "flow/housekeeping.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include "platform/platform.h"

#include <QDebug>
#include <QFile>
#include <QRandomGenerator>

bool copyOut(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // Created new and protected in one step: an existing target, or a link
    // planted in its place, is never opened, and no other user can open the
    // file for writing at any moment (the program runs it elevated).
    const std::string native = target.toStdString();
    const int fd = platform::createProtectedFile(native);
    if (fd < 0)
        return false;
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        platform::removeFile(native);
        return false;
    }

    // Blocks of the size cat writes in measured fastest here (4 MiB ones took
    // half as long again: the source pages fault in while the block is copied).
    constexpr qint64 block = 256 * 1024;
    const qint64 size = in.size();
    bool ok = true;
    // An uncompressed resource (the payload) maps straight from the
    // executable; anything else is read block by block.
    if (const uchar *data = size > 0 ? in.map(0, size) : nullptr) {
        for (qint64 done = 0; ok && done < size; done += block)
            ok = out.write(reinterpret_cast<const char *>(data) + done, qMin(block, size - done))
                == qMin(block, size - done);
    } else {
        while (ok && !in.atEnd()) {
            const QByteArray bytes = in.read(block);
            ok = !bytes.isEmpty() && out.write(bytes) == bytes.size();
        }
    }
    ok = ok && out.flush();
    out.close();
    // A resource is read-only, and so is its copy.
    if (ok && !(in.permissions() & QFileDevice::WriteOwner))
        ok = platform::setReadOnly(native, true);
    if (!ok)
        platform::removeFile(native);
    return ok;
}

namespace {

QString fileName(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

bool NewMainWindow::releaseFile(const QString &target, const QString &source)
{
    // A program of an earlier run may still be running from the target.
    const QString name = fileName(target);
    qInfo() << "结束进程文件：" << name;
    findProcess(target, true);
    if (releasedPath(target) != target)
        findProcess(releasedPath(target), true);
    deleteFile(target);
    return releaseTo(target, source);
}

bool NewMainWindow::releaseTo(const QString &target, const QString &source)
{
    const QString name = fileName(target);
    releasedElsewhere.remove(name);
    if (copyOut(source, target))
        return true;
    if (platform::pathKind(target.toStdString()) == platform::PathKind::Missing)
        return false; // nothing in the way: the copy itself failed
    // Users may create folders in the working folder and keep one there, and
    // its name, for as long as they hold a handle open inside. Under its own
    // name in a folder of ours, the file is out of their reach.
    if (ownFolder.isEmpty() || platform::pathKind(ownFolder.toStdString()) != platform::PathKind::Folder) {
        ownFolder.clear();
        for (int attempt = 0; attempt < 5 && ownFolder.isEmpty(); ++attempt) {
            const QString folder = QStringLiteral("%1tavu-%2")
                                       .arg(workingFolder())
                                       .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
            if (platform::createProtectedFolder(folder.toStdString()))
                ownFolder = folder + QLatin1Char('/');
        }
        if (ownFolder.isEmpty())
            return false;
    }
    const QString path = ownFolder + name;
    removeWritable(path); // an earlier attempt's copy
    if (!copyOut(source, path))
        return false;
    qInfo() << "文件无法释放到" << target << "，释放到:" << path;
    releasedElsewhere.insert(name, path);
    return true;
}

QString NewMainWindow::releasedPath(const QString &target) const
{
    return releasedElsewhere.value(fileName(target), target);
}

void NewMainWindow::releaseFiles()
{
    const QString folder = workingFolder();
    const QString tool = QStringLiteral("%1InstallPatch.exe").arg(folder);
    const QString archive = QStringLiteral("%1/tavu.7z").arg(folder);

    if (clearOldFiles(true) == -1) {
        emit updateUI(0, tr("缓存错误"), 1, QString());
        emit accepData(tr("旧的文件缓存无法清除!"));
        return;
    }

    qInfo() << "目标文件：" << tool;
    qInfo() << "目标文件：" << archive;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Both again in every attempt: a file released earlier may be gone.
        const bool toolReleased = releaseFile(tool, QStringLiteral(":/InstallPatch.exe"));
        const bool archiveReleased = releaseFile(archive, QStringLiteral(":/tavu.7z"));
        qInfo() << tool << ":" << toolReleased << "--" << archive << ":" << archiveReleased;
        if (toolReleased && archiveReleased) {
            emit copyFileOver();
            return;
        }
    }
    // No failed state: the row stays running and the button disabled.
    emit accepData(tr("文件无法释放!"));
}
