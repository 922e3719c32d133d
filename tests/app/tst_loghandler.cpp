// The daily log file: line format, file name, appending, concurrent writers,
// and a log file that cannot be opened.
#include "app/loghandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

const QString linePattern =
    QStringLiteral("^Message:(.*) File:  Line:0  Function:  DateTime:(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$");

// The log file the handler writes now (a test run across midnight may see the
// next day's file; it then looks for both).
QStringList todaysLogs()
{
    const QDate today = QDate::currentDate();
    return {logFilePath(today.toString(QStringLiteral("yyyy-MM-dd"))),
            logFilePath(today.addDays(1).toString(QStringLiteral("yyyy-MM-dd")))};
}

QByteArray readLogs()
{
    QByteArray all;
    for (const QString &path : todaysLogs()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

} // namespace

class LogHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void lineFormat_data();
    void lineFormat();
    void filePath();
    void appendsOneLinePerMessage();
    void concurrentWritersWriteWholeLines();
    void unopenableLogFile_data();
    void unopenableLogFile();
    void workerLoggingWhileTheProgramEnds();
    void whatStandsAtTheLogPath_data();
    void whatStandsAtTheLogPath();

private:
    QTemporaryDir temp;
};

void LogHandlerTest::initTestCase()
{
    QVERIFY(temp.isValid());
    qInstallMessageHandler(logMessageHandler);
}

void LogHandlerTest::init()
{
    // Each test gets its own temporary folder, where the handler puts the log.
    const QString dir = temp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction()) +
                        QLatin1Char('_') + QString::number(QRandomGenerator::global()->generate());
    QVERIFY(QDir().mkpath(dir));
    qputenv("TMPDIR", dir.toUtf8());
    QCOMPARE(QDir::tempPath(), dir);
}

void LogHandlerTest::lineFormat_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no context") << "开始释放文件" << QByteArray() << 0 << QByteArray()
                                << "Message:开始释放文件 File:  Line:0  Function:  DateTime:2020-06-13 18:09:10";
    QTest::newRow("context") << "x" << QByteArray("flow/flow.cpp") << 42 << QByteArray("void f()")
                             << "Message:x File:flow/flow.cpp  Line:42  Function:void f()  DateTime:2020-06-13 18:09:10";
    QTest::newRow("placeholders stay") << "正在解压：50%1 %2 %5" << QByteArray() << 0 << QByteArray()
                                       << "Message:正在解压：50%1 %2 %5 File:  Line:0  Function:  DateTime:2020-06-13 18:09:10";
    QTest::newRow("raw line break") << "a\nb" << QByteArray() << 0 << QByteArray()
                                    << "Message:a\nb File:  Line:0  Function:  DateTime:2020-06-13 18:09:10";
}

void LogHandlerTest::lineFormat()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QByteArray, function);
    QFETCH(QString, expected);

    QCOMPARE(logLine(message, file.isNull() ? nullptr : file.constData(), line,
                     function.isNull() ? nullptr : function.constData(), QStringLiteral("2020-06-13 18:09:10")),
             expected);
}

void LogHandlerTest::filePath()
{
    QCOMPARE(logFilePath(QStringLiteral("2020-06-13")), QDir::tempPath() + QStringLiteral("/in_log_2020-06-13.txt"));
}

void LogHandlerTest::appendsOneLinePerMessage()
{
    const QString path = logFilePath(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier\r\n");
    }
    const QDateTime before = QDateTime::currentDateTime();
    qInfo() << "删除文件:" << QStringLiteral("C:/ProgramData/time.ini") << "结果:" << true;
    qDebug() << QStringLiteral("a\nb");
    qWarning("raw\nbreak");
    const QDateTime after = QDateTime::currentDateTime();

    const QByteArray bytes = readLogs();
    QVERIFY(bytes.startsWith("earlier\r\n"));
    QVERIFY(bytes.endsWith("\r\n"));
    QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 5); // earlier, three messages, and the empty rest after the last CR LF
    const QStringList messages{
        QStringLiteral("删除文件: \"C:/ProgramData/time.ini\" 结果: true"),
        QStringLiteral("\"a\\nb\""),
        QStringLiteral("raw\nbreak"),
    };
    const QRegularExpression pattern(linePattern, QRegularExpression::DotMatchesEverythingOption);
    for (int i = 0; i < messages.size(); ++i) {
        const auto match = pattern.match(lines[i + 1]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i + 1]));
        QCOMPARE(match.captured(1), messages[i]);
        const QDateTime stamp = QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(stamp.isValid());
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
    }
    QVERIFY(lines.last().isEmpty());
}

void LogHandlerTest::concurrentWritersWriteWholeLines()
{
    const int threads = 8, perThread = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int n = 0; n < perThread; ++n)
                qInfo("writer %d message %d with some length to make interleaving visible", t, n);
        });
    for (auto &w : writers)
        w.join();

    const QStringList lines = QString::fromUtf8(readLogs()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), threads * perThread);
    const QRegularExpression pattern(linePattern);
    std::vector<int> next(threads, 0);
    for (const QString &line : lines) {
        const auto match = pattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QStringList words = match.captured(1).split(QLatin1Char(' '));
        QCOMPARE(words.size(), 11);
        const int t = words[1].toInt(), n = words[3].toInt();
        QCOMPARE(n, next[size_t(t)]++); // each writer's lines in its order
    }
}

void LogHandlerTest::unopenableLogFile_data()
{
    QTest::addColumn<bool>("missingFolder");
    QTest::newRow("temporary folder missing") << true;
    QTest::newRow("log file is a folder") << false;
}

void LogHandlerTest::unopenableLogFile()
{
    QFETCH(bool, missingFolder);
    const QString good = QDir::tempPath();
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (missingFolder)
        qputenv("TMPDIR", (good + QStringLiteral("/missing")).toUtf8());
    else
        QVERIFY(QDir().mkpath(logFilePath(today)));

    // On a thread of its own: a handler that produced a message of its own
    // would wait on its own mutex, and this thread would never finish.
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        qInfo("lost");
        qWarning("lost too");
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done.load(); }, 5000)) {
        writer.detach();
        QFAIL("the handler hung on a log file it could not open");
    }
    writer.join();

    QVERIFY(!QFileInfo::exists(good + QStringLiteral("/missing")));
    if (!missingFolder)
        QVERIFY(QFileInfo(logFilePath(today)).isDir());

    // The program runs on, and logs again once the file can be written.
    const QString other = good + QStringLiteral("/again");
    QVERIFY(QDir().mkpath(other));
    qputenv("TMPDIR", other.toUtf8());
    qInfo("after");
    QVERIFY(readLogs().startsWith("Message:after File:"));
}

void LogHandlerTest::workerLoggingWhileTheProgramEnds()
{
    // A program ends while a detached worker still logs. The handler's lock
    // must outlive the program's static objects: a locked mutex destroyed at
    // exit complains through the handler itself. Several runs, because the
    // worker holds the lock most of the time, not all of it. (The worker may
    // still be cut short by the framework's own teardown; that is not the
    // handler's business, so the exit status is not asserted.)
    for (int run = 0; run < 5; ++run) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ORLEN_LOGEXIT), QStringList());
        program.closeWriteChannel();
        QVERIFY(program.waitForFinished(30000));

        QByteArray all;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            all += file.readAll();
        }
        QVERIFY(all.contains("Message:worker "));
        QVERIFY2(!all.contains("destroying locked mutex"), "run " + QByteArray::number(run));
    }
}

// The temporary folder may be written by others: whatever was planted at the
// log file's path is never written through, the file made in its place takes
// the line, and no group or others may write it, whatever the umask.
void LogHandlerTest::whatStandsAtTheLogPath_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link to a file elsewhere") << "link";
    QTest::newRow("link to a missing file elsewhere") << "dangling";
    QTest::newRow("second name of a file elsewhere") << "hard link";
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("nothing, umask 0") << "nothing";
}

void LogHandlerTest::whatStandsAtTheLogPath()
{
    QFETCH(QString, planted);
    const QString path = todaysLogs().first();
    const QString victim = temp.path() + QStringLiteral("/victim-") + QString::number(QRandomGenerator::global()->generate());
    QVERIFY(QDir().mkpath(victim));
    const QString target = victim + QStringLiteral("/target.txt");
    const QByteArray native = QFile::encodeName(path);
    if (planted != QLatin1String("dangling")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    if (planted == QLatin1String("link") || planted == QLatin1String("dangling"))
        QVERIFY(QFile::link(target, path));
    else if (planted == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(target).constData(), native.constData()), 0);
    else if (planted == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(native.constData(), 0666), 0);

    const mode_t saved = ::umask(0);
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        qInfo("planted");
        done = true;
    });
    const bool finished = QTest::qWaitFor([&done] { return done.load(); }, 5000);
    ::umask(saved);
    if (!finished) {
        writer.detach();
        QFAIL("the handler blocked on what stands at the log path");
    }
    writer.join();

    if (planted == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(QFile(target).open(QIODevice::ReadOnly) ? QFile(target).size() : -1, qint64(8));
    struct stat st {};
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_nlink), 1);
    QCOMPARE(int(st.st_mode & 0777), 0644);
    QVERIFY(readLogs().startsWith("Message:planted File:"));
}

QTEST_GUILESS_MAIN(LogHandlerTest)
#include "tst_loghandler.moc"
