// The installer program from outside: one instance at a time, the translated
// refusal of a second one, and a new start after the first has gone.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class Instance
{
public:
    Instance(const QTemporaryDir &dir, const QString &name, const QString &locale, bool closeWhenShown = false,
             const QList<QPair<QString, QString>> &more = {})
        : observeFile(dir.filePath(name + QStringLiteral(".observed")))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ORLEN_OBSERVER));
        env.insert(QStringLiteral("ORLEN_OBSERVE_FILE"), observeFile);
        env.insert(QStringLiteral("ORLEN_OBSERVE_CLOSE"), closeWhenShown ? QStringLiteral("1") : QStringLiteral("0"));
        // The instance marker, the log and the working folder all stay in the test's folder.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("SystemDrive"), dir.path());
        env.insert(QStringLiteral("LC_ALL"), locale + QStringLiteral(".UTF-8"));
        env.insert(QStringLiteral("LANG"), locale + QStringLiteral(".UTF-8"));
        env.remove(QStringLiteral("LANGUAGE"));
        for (const auto &variable : more)
            env.insert(variable.first, variable.second);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ORLEN_INSTALLER), QStringList());
    }
    ~Instance()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QStringList observed() const
    {
        QFile file(observeFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString observeFile;
    QProcess process;
};

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceIsRefused_data();
    void secondInstanceIsRefused();
    void closingWhileWorkersRun_data();
    void closingWhileWorkersRun();
};

void ShellTest::secondInstanceIsRefused_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("box");
    QTest::newRow("en_US") << "en_US" << "box system hint|There is already an instance running!|1|NewMainWindow|hidden";
    QTest::newRow("zh_TW") << "zh_TW" << "box 系統提示|已經有一個實例在運行！|1|NewMainWindow|hidden";
    QTest::newRow("ja_JP") << "ja_JP" << "box システムプロンプト|すでに実行中のインスタンスがあります！|1|NewMainWindow|hidden";
    QTest::newRow("de_DE") << "de_DE" << "box 系统提示|已经有一个实例在运行！|1|NewMainWindow|hidden";
}

void ShellTest::secondInstanceIsRefused()
{
    QFETCH(QString, locale);
    QFETCH(QString, box);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    Instance first(dir, QStringLiteral("first"), QStringLiteral("en_US"));
    QTRY_COMPARE_WITH_TIMEOUT(first.observed(), QStringList{"shown Orlen"}, 10000);

    {
        Instance second(dir, QStringLiteral("second"), locale);
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        QCOMPARE(second.observed(), QStringList{box}); // the box, and no window
    }
    QCOMPARE(first.process.state(), QProcess::Running);
    QCOMPARE(first.observed(), QStringList{"shown Orlen"});

    // However the first one ends, even killed, the next start runs.
    first.process.kill();
    QVERIFY(first.process.waitForFinished(10000));

    Instance third(dir, QStringLiteral("third"), locale, true);
    QVERIFY(third.process.waitForFinished(10000)); // shown, then closed by its close button
    QCOMPARE(third.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.process.exitCode(), 0);
    QCOMPARE(third.observed(), QStringList{"shown Orlen"});
}

void ShellTest::closingWhileWorkersRun_data()
{
    QTest::addColumn<QString>("endLoopWith"); // empty: the close button
    QTest::addColumn<int>("exitCode");
    QTest::newRow("close button") << QString() << 0;
    QTest::newRow("event loop ends with 3") << QStringLiteral("3") << 3;
}

// Two workers emit the window's signals and log without pause while the
// window closes. The program used to crash on its way out in about a third
// of such exits (window and framework torn down under the workers).
void ShellTest::closingWhileWorkersRun()
{
    QFETCH(QString, endLoopWith);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<QPair<QString, QString>> more = {{QStringLiteral("ORLEN_OBSERVE_BUSY"), QStringLiteral("2")}};
    if (!endLoopWith.isEmpty())
        more.append({QStringLiteral("ORLEN_OBSERVE_EXIT"), endLoopWith});
    for (int round = 1; round <= 15; ++round) {
        const QString name = QStringLiteral("round%1").arg(round);
        Instance instance(dir, name, QStringLiteral("en_US"), false, more);
        QVERIFY2(instance.process.waitForFinished(30000), qPrintable(name));
        QVERIFY2(instance.process.exitStatus() == QProcess::NormalExit, qPrintable(name + QStringLiteral(" crashed")));
        QCOMPARE(instance.process.exitCode(), exitCode);
        QCOMPARE(instance.observed(), QStringList{"shown Orlen"});
    }
    // The workers did run and log.
    QByteArray logged;
    for (const QFileInfo &log : QDir(dir.path()).entryInfoList({QStringLiteral("in_log_*.txt")}, QDir::Files)) {
        QFile file(log.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        logged += file.readAll();
    }
    QVERIFY(logged.contains("busy worker"));
}

QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
