// Process lookup, logged deletion, leftover cleanup and the release of one
// resource, on a scratch working folder.
#include "flowfixture.h"
#include "logcapture.h"
#include "platform/platform.h"
#include "window/newmainwindow.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// One scratch machine and one window serve every function. init() stops programs and empties the
// drive, temp and state folders before each.
class TestHousekeeping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { scratch->reset(); }
    // The window goes before the scratch, whose destructor stops programs and removes the
    // temporary directory.
    void cleanupTestCase();

    void findProcess_data();
    void findProcess();
    void findProcessEndsOnlyTheFirst();

    void deleteFile_data();
    void deleteFile();
    void deleteFileThatStaysKeepsItsPermissions();

    void clearOldFilesRemovesLeftovers();
    void clearOldFilesKeepsSetupFolderWhenAsked();
    void clearOldFilesWithoutSetupFolder();
    void clearOldFilesGivesUpAfterSixAttempts();
    void clearOldFilesRemovesLinksNotWhatTheyPointTo_data();
    void clearOldFilesRemovesLinksNotWhatTheyPointTo();

    void releaseFile();
    void releaseFileReplacesReadOnlyCopy();
    void releaseFileEndsProgramOfThatName();
    void releaseFileToUnwritableTarget();
    void releaseFileReplacesAPlantedFolder();
    void releaseFileGoesAroundWhatStays();

private:
    // The line deleteFile logs for each path, with true only when the file was removed.
    QString deletionLine(const QString &path, bool removed) const
    {
        return QStringLiteral("删除文件: \"%1\" 结果: %2").arg(path, removed ? "true" : "false");
    }
    // A folder that nobody, root included, can remove in one piece: a path
    // below it is too long for the system's path calls.
    void makeUnremovable(const QString &folder);

    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<NewMainWindow> window;
};

void TestHousekeeping::initTestCase()
{
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
    // The window took the scratch drive, trailing slash included, as its working folder.
    QCOMPARE(workingFolder(), scratch->drive());
}

void TestHousekeeping::cleanupTestCase()
{
    window.reset();
    scratch.reset();
}

// A match needs the full program path, letters in the same case; a doubled separator still names
// the same file, and a name alone matches nothing. A Linux comm holds only 15 characters, so the
// long name must be matched by path.
void TestHousekeeping::findProcess_data()
{
    QTest::addColumn<QString>("running"); // below the scratch folder
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    QTest::newRow("same program") << "bin/orlen-probe.exe" << "bin/orlen-probe.exe" << true;
    QTest::newRow("doubled separator") << "bin/orlen-probe.exe" << "bin//orlen-probe.exe" << true;
    QTest::newRow("same name in another folder") << "bin/orlen-probe.exe" << "other/orlen-probe.exe" << false;
    QTest::newRow("the name alone") << "bin/orlen-probe.exe" << "orlen-probe.exe" << false;
    QTest::newRow("other letter case") << "bin/orlen-probe.exe" << "bin/Orlen-Probe.exe" << false;
    QTest::newRow("longer than a kernel comm")
        << "bin/orlen-process-with-a-long-name.exe" << "bin/orlen-process-with-a-long-name.exe" << true;
}

void TestHousekeeping::findProcess()
{
    QFETCH(QString, running);
    QFETCH(QString, asked);
    QFETCH(bool, found);

    // startProgram copies sleep under the row's name and starts it for 60 seconds.
    const QFileInfo program(scratch->path(running));
    QProcess *process = scratch->startProgram(program.path(), program.fileName());
    QVERIFY(process);
    // Asked paths with a slash are made absolute under the scratch folder; a bare name is passed
    // as it is.
    const QString path = asked.contains('/') ? scratch->path(asked) : asked;
    QCOMPARE(window->findProcess(path, false), found);
    // Looking never ends anything.
    QVERIFY(!process->waitForFinished(200));
    QCOMPARE(process->state(), QProcess::Running);
    scratch->stopPrograms();
    // Once the program is stopped, the same path is no longer found.
    QVERIFY(!window->findProcess(program.filePath(), false));
}

void TestHousekeeping::findProcessEndsOnlyTheFirst()
{
    // Two copies of one program, and a program of the same name from
    // elsewhere that is never ours to end.
    QProcess *first = scratch->startProgram(scratch->path("bin"), "twin.exe");
    QProcess *second = scratch->startProgram(scratch->path("bin"), "twin.exe");
    QProcess *foreign = scratch->startProgram(scratch->path("vendor"), "twin.exe");
    QVERIFY(first && second && foreign);
    QVERIFY(first->processId() < second->processId());
    const QString path = scratch->path("bin/twin.exe");

    // With ending on, one call ends the copy started first and leaves the second running.
    QVERIFY(window->findProcess(path, true));
    QVERIFY(first->waitForFinished(5000));
    // A SIGKILL from outside shows as a crash exit.
    QCOMPARE(first->exitStatus(), QProcess::CrashExit); // ended from outside
    QVERIFY(!second->waitForFinished(300));
    QCOMPARE(second->state(), QProcess::Running);

    QVERIFY(window->findProcess(path, true));
    QVERIFY(second->waitForFinished(5000));
    // With both copies gone nothing matches, and the copy under vendor is still running.
    QVERIFY(!window->findProcess(path, true));
    QVERIFY(!foreign->waitForFinished(300));
    QCOMPARE(foreign->state(), QProcess::Running);
}

void TestHousekeeping::deleteFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("writable") << true << false;
    QTest::newRow("read-only, as released") << true << true;
    QTest::newRow("missing") << false << false;
}

// A missing file still gets its log line, with false, and deleteFile returns false.
void TestHousekeeping::deleteFile()
{
    QFETCH(bool, exists);
    QFETCH(bool, readOnly);

    const QString path = scratch->drive() + "tavu.7z";
    if (exists)
        scratch->writeFile(path, "archive");
    if (readOnly)
        QVERIFY(platform::setReadOnly(path.toStdString(), true));

    LogCapture log;
    QCOMPARE(window->deleteFile(path), exists);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(log.messages(), QStringList { deletionLine(path, exists) });
}

void TestHousekeeping::deleteFileThatStaysKeepsItsPermissions()
{
    // A file the system refuses to remove is only made writable, nothing else.
    if (::geteuid() == 0)
        QSKIP("root removes files from write-protected folders");
    const QString folder = scratch->drive() + "locked";
    const QString path = folder + "/Setup.exe";
    scratch->writeFile(path, "program");
    QVERIFY(platform::setReadOnly(path.toStdString(), true));
    // Without write permission on its folder the file cannot be unlinked.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const bool removed = window->deleteFile(path);
    // Write permission is restored before any check, so reset() can empty the folder even if one
    // fails.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!removed);
    QVERIFY(!platform::isReadOnly(path.toStdString()));
    QVERIFY(QFile::permissions(path) & QFile::ReadOwner);
}

void TestHousekeeping::makeUnremovable(const QString &folder)
{
    // A tree deeper than any path goes now (each level is removed relative
    // to the one above); a file nobody may remove keeps the folder.
    QVERIFY(plantDeepTree(folder + QStringLiteral("/deep")));
    scratch->writeFile(folder + QStringLiteral("/kept-open.dat"), "data");
    if (!setImmutable(folder + QStringLiteral("/kept-open.dat"), true))
        QSKIP("no immutable files here (needs root and a file system that has them)");
}

void TestHousekeeping::clearOldFilesRemovesLeftovers()
{
    const QString d = scratch->drive();
    // The seven names the cleanup deletes, in the order it logs them, each made read-only first.
    const QStringList leftovers { d + "tavu.7z",         d + "InstallPatch.exe", d + "net4.5.2.exe",
                                  d + "net4.7.2.exe",    d + "KB2533623.cab",    d + "donet.exe",
                                  d + "checktest.xml" };
    for (const QString &file : leftovers) {
        scratch->writeFile(file, "x");
        QVERIFY(platform::setReadOnly(file.toStdString(), true));
    }
    scratch->writeFile(d + "Setup/Setup.exe", "program");
    scratch->writeFile(d + "Setup/data/readme.txt", "text");
    scratch->writeFile(d + "keep.txt", "not ours");

    LogCapture log;
    // 1 means the cleanup finished with the Setup folder gone.
    QCOMPARE(window->clearOldFiles(true), 1);

    for (const QString &file : leftovers)
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    QVERIFY(!QDir(d + "Setup").exists());
    QVERIFY(QFile::exists(d + "keep.txt"));

    QStringList expected;
    for (const QString &file : leftovers)
        expected << deletionLine(file, true);
    // After the seven deletions comes the folder line, then one attempt that ends Setup processes
    // and empties the folder.
    expected << QStringLiteral("删除旧文件夹： \"%1Setup\"").arg(d) << "结束Setup进程" << "清空旧目录";
    QCOMPARE(log.messages(), expected);
}

void TestHousekeeping::clearOldFilesKeepsSetupFolderWhenAsked()
{
    const QString d = scratch->drive();
    scratch->writeFile(d + "tavu.7z", "x");
    scratch->writeFile(d + "Setup/Setup.exe", "program");

    LogCapture log;
    QCOMPARE(window->clearOldFiles(false), 1);
    QVERIFY(!QFile::exists(d + "tavu.7z"));
    QVERIFY(QFile::exists(d + "Setup/Setup.exe"));
    // The Setup folder is kept, so only the deletion lines are logged. checktest.xml, last in
    // order, was never created and logs false.
    QCOMPARE(log.messages().size(), 7); // the seven deletions, the first one true
    QCOMPARE(log.messages().first(), deletionLine(d + "tavu.7z", true));
    QCOMPARE(log.messages().last(), deletionLine(d + "checktest.xml", false));
}

void TestHousekeeping::clearOldFilesWithoutSetupFolder()
{
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(window->clearOldFiles(true), 1);
    QVERIFY(timer.elapsed() < 300); // no attempt, so no pause
    const QStringList lines = log.messages();
    // Seven false deletions plus the folder line: with no Setup folder there is no attempt, and so
    // no pause between attempts.
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.last(), QStringLiteral("删除旧文件夹： \"%1Setup\"").arg(scratch->drive()));
}

void TestHousekeeping::clearOldFilesGivesUpAfterSixAttempts()
{
    // On Windows a running setup program or an open file keeps the folder;
    // here a file nobody may remove does. Two setup programs run from
    // it: each attempt ends one.
    const QString setup = scratch->drive() + "Setup";
    makeUnremovable(setup);
    QProcess *first = scratch->startProgram(setup, "Setup.exe");
    QProcess *second = scratch->startProgram(setup, "Setup.exe");
    QProcess *foreign = scratch->startProgram(scratch->path("vendor"), "Setup.exe");
    QVERIFY(first && second && foreign);

    LogCapture log;
    // -1 means the folder still stood after every attempt.
    QCOMPARE(window->clearOldFiles(true), -1);
    QVERIFY(QDir(setup).exists());
    // The attempts removed the deep tree; only the immutable file kept the folder.
    QVERIFY(!QFileInfo::exists(setup + QStringLiteral("/deep")));
    // Clearing the flag lets rm remove the folder afterwards.
    QVERIFY(setImmutable(setup + QStringLiteral("/kept-open.dat"), false));
    // Six attempts, each logging both steps; the two copies ended across them while the copy under
    // vendor ran on.
    QCOMPARE(log.messages().count("结束Setup进程"), 6);
    QCOMPARE(log.messages().count("清空旧目录"), 6);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(second->waitForFinished(5000));
    QCOMPARE(foreign->state(), QProcess::Running);

    // rm removes relative to each level, which a tree this deep needs.
    QCOMPARE(QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), setup }), 0);
}

void TestHousekeeping::clearOldFilesRemovesLinksNotWhatTheyPointTo_data()
{
    QTest::addColumn<bool>("setupIsLink");
    QTest::newRow("the setup folder is a link") << true;
    QTest::newRow("links inside the setup folder") << false;
}

void TestHousekeeping::clearOldFilesRemovesLinksNotWhatTheyPointTo()
{
    // Anyone may plant links in the working folder beforehand; the cleanup
    // removes them and leaves alone what they point to.
    QFETCH(bool, setupIsLink);
    const QString d = scratch->drive();
    const QString outside = scratch->path("outside");
    // The outside folder lies in the scratch root, which reset() does not empty, so the previous
    // row's copy is removed first.
    QDir(outside).removeRecursively();
    scratch->writeFile(outside + "/precious.txt", "precious");
    scratch->writeFile(outside + "/folder/data.txt", "data");
    QVERIFY(platform::setReadOnly((outside + "/precious.txt").toStdString(), true));
    // Each entry under outside is described by path, permissions in hex and contents, sorted, so
    // any change to what the links point to shows as a difference.
    auto describeOutside = [&outside] {
        QStringList lines;
        QDirIterator it(outside, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            lines << QStringLiteral("%1 %2 %3")
                         .arg(path)
                         .arg(int(QFile::permissions(path)), 0, 16)
                         .arg(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
        }
        lines.sort();
        return lines;
    };
    const QStringList before = describeOutside();

    // Links sit at leftover names, pointing at a read-only file and at a folder outside the
    // working folder.
    QVERIFY(QFile::link(outside + "/precious.txt", d + "tavu.7z"));
    QVERIFY(QFile::link(outside + "/folder", d + "donet.exe"));
    if (setupIsLink) {
        QVERIFY(QFile::link(outside + "/folder", d + "Setup"));
    } else {
        scratch->writeFile(d + "Setup/Setup.exe", "program");
        QVERIFY(QFile::link(outside + "/folder", d + "Setup/inner"));
        QVERIFY(QFile::link(outside + "/precious.txt", d + "Setup/file"));
    }

    QCOMPARE(window->clearOldFiles(true), 1);
    QCOMPARE(describeOutside(), before);
    for (const QString &name : { "tavu.7z", "donet.exe", "Setup" })
        QVERIFY2(!QFileInfo(d + name).exists() && !QFileInfo(d + name).isSymLink(), qPrintable(name));
}

void TestHousekeeping::releaseFile()
{
    const QString target = scratch->drive() + "InstallPatch.exe";
    LogCapture log;
    QVERIFY(window->releaseFile(target, ":/InstallPatch.exe"));

    QFile resource(":/InstallPatch.exe");
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // The released bytes are the resource's bytes.
    QCOMPARE(scratch->readFile(target), resource.readAll());
    QVERIFY(platform::isReadOnly(target.toStdString())); // as every released file
    // The process-ending line names only the file. The deletion is false because nothing stood at
    // the target yet.
    QCOMPARE(log.messages(), (QStringList { "结束进程文件： \"InstallPatch.exe\"",
                                            deletionLine(target, false) }));
}

void TestHousekeeping::releaseFileReplacesReadOnlyCopy()
{
    // The doubled separator of "%1/tavu.7z" names the same file.
    const QString target = scratch->drive() + "/tavu.7z";
    scratch->writeFile(target, "left by the last run");
    QVERIFY(platform::setReadOnly(target.toStdString(), true));

    LogCapture log;
    QVERIFY(window->releaseFile(target, ":/KB2533623.cab"));
    // The second path has no doubled separator, yet reads the new contents, so both name one file.
    QCOMPARE(scratch->readFile(scratch->drive() + "tavu.7z"), scratch->readFile(":/KB2533623.cab"));
    // The deletion line keeps the path exactly as it was given.
    QVERIFY(log.contains(deletionLine(target, true)));
}

void TestHousekeeping::releaseFileEndsProgramOfThatName()
{
    // The last run's copy still runs from the target; another of that name
    // runs from elsewhere.
    QProcess *old = scratch->startProgram(scratch->drive(), "InstallPatch.exe");
    QProcess *foreign = scratch->startProgram(scratch->path("vendor"), "InstallPatch.exe");
    QVERIFY(old && foreign);
    QVERIFY(window->releaseFile(scratch->drive() + "InstallPatch.exe", ":/InstallPatch.exe"));
    QVERIFY(old->waitForFinished(5000));
    // The copy running from the target was killed; the one under vendor keeps running.
    QCOMPARE(old->exitStatus(), QProcess::CrashExit);
    QVERIFY(!foreign->waitForFinished(300));
    QCOMPARE(foreign->state(), QProcess::Running);
}

void TestHousekeeping::releaseFileToUnwritableTarget()
{
    const QString target = scratch->drive() + "missing-folder/tavu.7z";
    // A target whose folder is missing fails, and so does a resource that does not exist.
    QVERIFY(!window->releaseFile(target, ":/KB2533623.cab"));
    QVERIFY(!window->releaseFile(scratch->drive() + "tavu.7z", ":/no-such-resource"));
    QVERIFY(!QFile::exists(target));
}

void TestHousekeeping::releaseFileReplacesAPlantedFolder()
{
    // Users may create folders in the working folder: one at a file's name
    // is removed, never left to fail every release.
    const QString target = scratch->drive() + "donet.exe";
    scratch->writeFile(target + "/inner/planted.txt", "planted");
    LogCapture log;
    QVERIFY(window->releaseFile(target, ":/donet.exe"));
    QCOMPARE(scratch->readFile(target), scratch->readFile(":/donet.exe"));
    // Once the planted folder is removed, the file goes to its own name and not around it.
    QCOMPARE(window->releasedPath(target), target);
    QVERIFY(log.contains(deletionLine(target, true)));
}

void TestHousekeeping::releaseFileGoesAroundWhatStays()
{
    // A folder at the file's name that cannot be removed: the file goes under
    // its name into a folder of the installer's own, made new and protected,
    // until the leftover cleanup removes that folder.
    const QString d = scratch->drive();
    // Each planted folder holds an immutable file, so neither can be removed; on a file system
    // without the flag the test is skipped.
    const PlantedUnremovable planted(d + "tavu.7z");
    if (!planted.made())
        QSKIP("no immutable files on this file system");
    const PlantedUnremovable plantedToo(d + "donet.exe");
    QVERIFY(plantedToo.made());

    LogCapture log;
    // The doubled separator must lead to the same replacement folder as the plain path.
    QVERIFY(window->releaseFile(d + "/tavu.7z", ":/KB2533623.cab"));
    QVERIFY(window->releaseFile(d + "donet.exe", ":/donet.exe"));
    const QString archive = window->releasedPath(d + "tavu.7z");
    const QString detector = window->releasedPath(d + "donet.exe");
    const QString folder = QFileInfo(archive).path();
    QVERIFY2(folder.startsWith(d + "tavu-"), qPrintable(archive));
    QCOMPARE(window->releasedPath(d + "/tavu.7z"), archive);
    // Both files that could not be released went into the same one folder.
    QCOMPARE(detector, folder + "/donet.exe");
    QCOMPARE(scratch->readFile(archive), scratch->readFile(":/KB2533623.cab"));
    QCOMPARE(scratch->readFile(detector), scratch->readFile(":/donet.exe"));
    // The folder and both files are not writable by group or others.
    QVERIFY(!openToOthers(folder) && !openToOthers(archive) && !openToOthers(detector));
    QVERIFY(log.contains(QStringLiteral("文件无法释放到 \"%1/tavu.7z\" ，释放到: \"%2\"").arg(d, archive)));
    // What stands in the way stays as it was.
    QCOMPARE(scratch->readFile(d + "tavu.7z/held-open.dat"), QByteArray("held"));

    // The leftover cleanup removes the replacement folder, and releasedPath then answers with the
    // plain path again. The planted folders lose their flag when the objects go at the end of the
    // function.
    QCOMPARE(window->clearOldFiles(false), 1);
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(window->releasedPath(d + "tavu.7z"), d + "tavu.7z");
    QVERIFY(log.contains(deletionLine(folder, true)));
}

QTEST_MAIN(TestHousekeeping)
#include "tst_flow_housekeeping.moc"
