// A scratch machine for the flow tests: a working folder, a temporary folder
// and the stand-ins' state, all inside one temporary directory, and the
// environment that points the installer and the stand-ins at them. Create it
// before the window, whose constructor reads SystemDrive.
#pragma once

#include "platform/posix/standin.h"
#include "tools/standins/standinvars.h"
#include "window/workingfolder.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Whether group or others may write it (a link counts as itself).
inline bool openToOthers(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH));
}

// A folder that stays: on Windows a program holding its files keeps it; here a
// tree too deep to remove by path does (rm -rf removes it). Made without
// changing the current folder, so any thread may make it.
// A file no one may remove or change, root included (the immutable flag), as
// a file another program holds open on Windows keeps its folder; false where
// the file system or the user cannot set it.
inline bool setImmutable(const QString &path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

inline bool plantDeepTree(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QByteArray level(200, 'x');
    for (int depth = 0; fd >= 0 && depth < 25; ++depth) {
        const int next = ::mkdirat(fd, level.constData(), 0755) == 0
            ? ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : -1;
        ::close(fd);
        fd = next;
    }
    return fd >= 0 && ::close(fd) == 0;
}

// Running processes whose program file is named `name` and lies below
// `folder`, oldest first: what a test started, never another test's.
inline QList<pid_t> processesNamed(const QString &name, const QString &folder)
{
    QList<pid_t> found;
    const QString below = QDir(folder).canonicalPath() + QLatin1Char('/');
    const QStringList ids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        bool number = false;
        const pid_t pid = pid_t(id.toInt(&number));
        if (!number)
            continue;
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        exe.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        if (exe.startsWith(below) && QFileInfo(exe).fileName() == name)
            found << pid;
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Ends them all; true when there were any.
inline bool endProcessesNamed(const QString &name, const QString &folder)
{
    const QList<pid_t> pids = processesNamed(name, folder);
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (int i = 0; i < 100 && !processesNamed(name, folder).isEmpty(); ++i)
        QTest::qWait(20);
    return !pids.isEmpty();
}

// A folder planted at path that stays, with a file inside: on Windows a user
// holding a handle open inside keeps it; here its file is immutable, which
// only root can undo (the object does when it goes). made() is false where
// the file system has no such flag.
class PlantedUnremovable
{
public:
    explicit PlantedUnremovable(const QString &path)
        : m_file(path + QStringLiteral("/held-open.dat"))
    {
        QDir().mkpath(path);
        QFile file(m_file);
        m_made = file.open(QIODevice::WriteOnly) && file.write("held") == 4 && file.flush();
        file.close();
        m_made = m_made && setImmutable(true);
    }
    ~PlantedUnremovable() { setImmutable(false); }
    PlantedUnremovable(const PlantedUnremovable &) = delete;
    PlantedUnremovable &operator=(const PlantedUnremovable &) = delete;

    bool made() const { return m_made; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        int flags = 0;
        const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
            && ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    QString m_file;
    bool m_made = false;
};

class FlowScratch
{
public:
    FlowScratch()
    {
        QVERIFY2(root.isValid(), "no temporary directory");
        base = QDir(root.path()).canonicalPath();
        qputenv("SystemDrive", drive().toUtf8());
        qputenv("TMPDIR", temp().toUtf8());
        qputenv(standin::stateVar, state().toUtf8());
        // Our process lookups see only programs started from the scratch folder.
        qputenv(platform::standin::processDirVar, base.toUtf8());
        reset();
    }
    ~FlowScratch() { stopPrograms(); }

    // The working folder as the window sets it: with its trailing slash.
    QString drive() const { return base + QStringLiteral("/drive/"); }
    QString temp() const { return base + QStringLiteral("/temp"); }
    QString state() const { return base + QStringLiteral("/state"); }
    QString path(const QString &name) const { return base + QLatin1Char('/') + name; }

    // Empties the folders between test functions.
    void reset()
    {
        stopPrograms();
        for (const QString &dir : { drive(), temp(), state() }) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        setWorkingFolder(drive());
    }

    void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        file.write(content);
    }

    QByteArray readFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Lines the stand-in programs wrote to their call log, "<program> <args>".
    QStringList calls() const
    {
        return QString::fromUtf8(readFile(state() + QStringLiteral("/calls.log")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The installed .NET Frameworks as the stand-ins see them.
    void setFrameworks(const QByteArray &lines) { writeFile(state() + "/dotnet.txt", lines); }

    // Starts a long-running program whose executable file is named `name`
    // (a copy of sleep under that name) in folder `dir`.
    QProcess *startProgram(const QString &dir, const QString &name)
    {
        const QString exe = dir + QLatin1Char('/') + name;
        if (!QFile::exists(exe)) {
            QDir().mkpath(dir);
            const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
            if (!QFile::copy(sleep, exe))
                return nullptr;
        }
        programs.push_back(std::make_unique<QProcess>());
        QProcess *p = programs.back().get();
        p->start(exe, { QStringLiteral("60") });
        return p->waitForStarted(5000) ? p : nullptr;
    }

    void stopPrograms()
    {
        for (auto &p : programs) {
            p->kill();
            p->waitForFinished(5000);
        }
        programs.clear();
    }

private:
    QTemporaryDir root;
    QString base;
    std::vector<std::unique_ptr<QProcess>> programs;
};
