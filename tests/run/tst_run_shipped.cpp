// The shipped program itself, on the demo payload it carries: started on a
// virtual X server, its check button pressed with xdotool as a user would,
// and then read from outside: the screen (the server's frame buffer), the
// log file and the disk. Nothing in the program knows it is being tested; the
// scratch machine is set up only through the environment the stand-ins read.
#include "flowfixture.h"
#include "window/newmainwindow.h"

#include "platform/platform.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

namespace {

constexpr int runTimeout = 60000;

// The frame buffer Xvfb keeps in an XWD file (-fbdir): 32-bit pixels.
QImage readFrameBuffer(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray data = file.readAll();
    if (data.size() < 100)
        return QImage();
    auto field = [&](int i) { return qFromBigEndian<quint32>(data.constData() + 4 * i); };
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    if (bitsPerPixel != 32 || data.size() < start + qint64(bytesPerLine) * height)
        return QImage();
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const uchar *line = reinterpret_cast<const uchar *>(data.constData() + start + qint64(y) * bytesPerLine);
        for (quint32 x = 0; x < width; ++x) {
            const quint32 pixel = byteOrder == 0 ? qFromLittleEndian<quint32>(line + 4 * x)
                                                 : qFromBigEndian<quint32>(line + 4 * x);
            image.setPixel(int(x), int(y), 0xff000000u | (pixel & 0xffffffu));
        }
    }
    return image;
}

int pixelsNear(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green())
                    + qAbs(c.blue() - colour.blue()) < 40;
        }
    return count;
}

} // namespace

class TestRunShipped : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void happyPath();
    void unsupportedSystem();

private:
    // Starts the program, waits for its window and presses the check button.
    bool startAndClick();
    QString log() const;
    QImage screen() const { return readFrameBuffer(frames.path() + "/Xvfb_screen0"); }
    QRect onScreen(const char *widget) const { return widgets.value(widget).translated(windowPos); }

    QProcess xserver;
    QString display;
    QTemporaryDir frames;
    QString xdotool;
    QHash<QString, QRect> widgets; // in window coordinates
    std::unique_ptr<FlowScratch> scratch;
    QProcess installer;
    QString windowId;
    QPoint windowPos;
};

void TestRunShipped::initTestCase()
{
    xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QVERIFY2(!xdotool.isEmpty() && !xvfb.isEmpty(), "needs xdotool and Xvfb (./dev test installs them)");

    // The server picks a free display and writes its number to standard output.
    // No socket file in /tmp/.X11-unix: this test runs in a network namespace
    // of its own, where a display number looks free whose socket file belongs
    // to a server outside (the Wine tests' screen), and binding it would unlink
    // that file. Clients here reach the server through its abstract socket.
    xserver.start(xvfb, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-nolisten"), QStringLiteral("unix"),
                          QStringLiteral("-fbdir"), frames.path() });
    QVERIFY(xserver.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(xserver.canReadLine(), 20000);
    display = QLatin1Char(':') + QString::fromLatin1(xserver.readLine()).trimmed();

    // Where the widgets sit: the program's own window, built here.
    scratch = std::make_unique<FlowScratch>();
    NewMainWindow window;
    widgets.insert("window", QRect(QPoint(0, 0), window.size()));
    for (const char *name : { "btn_check", "closeBtn", "lbl_sys", "lbl_rt_sys" }) {
        QWidget *w = window.findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY(w);
        widgets.insert(name, QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
    }
}

void TestRunShipped::init()
{
    scratch->reset();
    QVERIFY(QDir().mkpath(scratch->drive() + "ProgramData"));
    scratch->writeFile(scratch->temp() + "/skip.txt", "");
    windowId.clear();
}

void TestRunShipped::cleanup()
{
    if (installer.state() != QProcess::NotRunning) {
        installer.kill();
        installer.waitForFinished(10000);
    }
    endProcessesNamed(QStringLiteral("Setup.exe"), QString::fromLocal8Bit(qgetenv(platform::standin::processDirVar)));
    for (const char *name : { "ORLEN_STANDIN_WINDOWS", "ORLEN_STANDIN_ARCH" })
        qunsetenv(name);
}

void TestRunShipped::cleanupTestCase()
{
    scratch.reset();
    xserver.terminate();
    if (!xserver.waitForFinished(10000))
        xserver.kill();
}

bool TestRunShipped::startAndClick()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the scratch machine
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The single-instance lock lives there: one per case.
    const QString runtime = scratch->temp() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    env.insert(QString::fromLatin1(platform::standin::pingVar), QStringLiteral("false")); // stays on the machine
    env.insert(QString::fromLatin1(standin::setupTimeVar), QStringLiteral("60000"));
    installer.setProcessEnvironment(env);
    installer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    installer.start(QStringLiteral(ORLEN_INSTALLER), QStringList());
    if (!installer.waitForStarted(10000))
        return false;

    const QString pid = QString::number(installer.processId());
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert(QStringLiteral("DISPLAY"), display);
    auto xdo = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(xenv);
        process.start(xdotool, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    windowId = xdo({ "search", "--sync", "--onlyvisible", "--pid", pid }).section('\n', 0, 0);
    if (windowId.isEmpty())
        return false;
    const QString geometry = xdo({ "getwindowgeometry", "--shell", windowId });
    windowPos = QPoint(geometry.section("X=", 1).section('\n', 0, 0).toInt(),
                       geometry.section("Y=", 1).section('\n', 0, 0).toInt());

    // Pressed like a user; again if the window was not ready for it yet (the
    // button ignores presses once a run has started).
    const QPoint button = widgets.value("btn_check").center();
    for (int attempt = 0; attempt < 5; ++attempt) {
        xdo({ "mousemove", "--window", windowId, QString::number(button.x()), QString::number(button.y()),
              "click", "1" });
        if (QTest::qWaitFor([&] { return log().contains(QString::fromUtf8("开始释放文件")); }, 3000))
            return true;
    }
    return false;
}

QString TestRunShipped::log() const
{
    QString text;
    for (const QFileInfo &file : QDir(scratch->temp()).entryInfoList({ QStringLiteral("in_log_*.txt") }))
        text += QString::fromUtf8(scratch->readFile(file.filePath()));
    return text;
}

void TestRunShipped::happyPath()
{
    QVERIFY(startAndClick());
    QVERIFY(installer.waitForFinished(runTimeout));
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 0);

    // Setup.exe runs, started from the Setup folder of the working folder.
    QCOMPARE(QString::fromUtf8(scratch->readFile(scratch->state() + "/setup.txt")),
             scratch->drive() + "Setup\n");
    QVERIFY(platform::findProgram((scratch->drive() + "Setup/Setup.exe").toStdString(), false));
    QVERIFY(log().contains(QStringLiteral("启动文件: \"%1/Setup/Setup.exe\"").arg(scratch->drive())));
    for (const char *name : { "tavu.7z", "InstallPatch.exe", "donet.exe", "checktest.xml" })
        QVERIFY2(!QFileInfo::exists(scratch->drive() + name), name);
    QVERIFY(QFileInfo::exists(scratch->drive() + "Setup/Setup.exe"));
}

void TestRunShipped::unsupportedSystem()
{
    qputenv("ORLEN_STANDIN_WINDOWS", "xp");
    qputenv("ORLEN_STANDIN_ARCH", "x86");
    // This failure was reported from this computer before: no report leaves.
    scratch->writeFile(scratch->drive() + "ProgramData/log.ini", "-");
    QVERIFY(startAndClick());

    // Row 1 turns to the failure colour on screen.
    const QRect state = onScreen("lbl_sys");
    QTRY_VERIFY_WITH_TIMEOUT(pixelsNear(screen(), state, QColor(255, 85, 0)) > 20, runTimeout);
    QDir().mkpath(QStringLiteral(ORLEN_SCREENSHOT_DIR));
    screen().copy(onScreen("window")).save(QStringLiteral(ORLEN_SCREENSHOT_DIR "/shipped-unsupported.png"));

    const QString text = log();
    QVERIFY(text.contains(QString::fromUtf8("线程检测架构: \"其它 32位\"")));
    QVERIFY(text.contains(QString::fromUtf8("线程检测架构:没能找到关键词:")));
    QVERIFY(!text.contains(QString::fromUtf8("系统版本：")));  // the run ended at row 1
    QVERIFY(!text.contains(QString::fromUtf8("请求")));         // and sent nothing
    QCOMPARE(installer.state(), QProcess::Running);

    // The close button ends the program.
    const QPoint close = widgets.value("closeBtn").center();
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert(QStringLiteral("DISPLAY"), display);
    QProcess xdo;
    xdo.setProcessEnvironment(xenv);
    xdo.start(xdotool, { "mousemove", "--window", windowId, QString::number(close.x()), QString::number(close.y()),
                         "click", "1" });
    QVERIFY(xdo.waitForFinished(30000));
    QVERIFY(installer.waitForFinished(runTimeout));
    QCOMPARE(installer.exitCode(), 0);
}

QTEST_MAIN(TestRunShipped)
#include "tst_run_shipped.moc"
