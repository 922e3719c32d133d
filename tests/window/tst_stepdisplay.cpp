// What the window shows and does at run time: rows, button and links, the
// event filter, the notice box, closing and the writeDebug path.
#include "net/report.h"
#include "window/labelfit.h"
#include "window/newmainwindow.h"

#include "logcapture.h"
#include "orlen_config.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMovie>
#include <QPaintEvent>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <thread>

namespace {

// Receives what the window hands to the browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // Registers this object as the http and https handler, so QDesktopServices::openUrl calls
    // open() here instead of starting a browser. The destructor removes both handlers, so a sink
    // must live until the last click it should record.
    UrlSink()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlSink() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Called by name through the meta-object, hence Q_INVOKABLE. Each URL is appended as text, so
    // tests check both the exact address and how many times it was opened.
    Q_INVOKABLE void open(const QUrl &url) { urls << url.toString(); }
    QStringList urls;
};

// Gives the test the receiver count of a signal.
class ProbeWindow : public NewMainWindow
{
public:
    using QObject::receivers;
};

// Joined at compile time from the configured support macros. supportLink also splits it back
// through QUrl to check its host and query.
const QString supportUrl = QStringLiteral("http://" ORLEN_SUPPORT_HOST "/msgrd?v=3&uin=" ORLEN_SUPPORT_UIN
                                          "&site=" ORLEN_SUPPORT_SITE "&menu=yes");
const QString solutionUrl = QStringLiteral("https://" ORLEN_SOLUTION_HOST "/question/" ORLEN_SOLUTION_QUESTION ".html");

// Looks up a child by object name, QLabel by default. It returns null when no child of that type
// has the name, so callers QVERIFY pointers they go on to dereference.
template <class T = QLabel> T *child(QWidget &window, const QString &name)
{
    return window.findChild<T *>(name);
}

// Local and window positions are fixed at (1,1) and only the global position varies. The drag
// checks in titleBandDrag show the window moving by global deltas alone.
QMouseEvent press(Qt::MouseButton button, Qt::MouseButtons held, QPoint global)
{
    return QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), QPointF(global), button, held,
                       Qt::NoModifier);
}

// A move carries Qt::NoButton as its button; the held buttons are what the drag filter reads.
QMouseEvent moveTo(Qt::MouseButtons held, QPoint global)
{
    return QMouseEvent(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), QPointF(global), Qt::NoButton, held,
                       Qt::NoModifier);
}

} // namespace

class StepDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rows_data();
    void rows();
    void failureStates_data();
    void failureStates();
    void runningUpdatesKeepOneMovie();
    void spinnerTurnsAcrossUpdates();
    void updatesFromWorkerThreads();
    void connections();
    void titleBandDrag();
    void pressesThatDoNotDrag();
    void supportLink();
    void solutionLink_data();
    void solutionLink();
    void backdropNeverPainted();
    void noticeBox();
    void closing();
    void writeDebug();

private:
    // Removed when the test object is destroyed. Its path stands in for SystemDrive, so markers
    // written by the report gate land here.
    QTemporaryDir drive;
};

void StepDisplayTest::initTestCase()
{
    // Fixes the default locale so locale-dependent formatting cannot make the English texts
    // compared below differ between machines.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // Failures run the report gate: keep its marker in a scratch folder and
    // send its reports nowhere (a refused local port).
    QVERIFY(drive.isValid());
    // Set in initTestCase, before any test emits a failure that reaches the report gate.
    qputenv("SystemDrive", drive.path().toUtf8());
    setReportUrl(QStringLiteral("http://127.0.0.1:1/report"));
}

void StepDisplayTest::rows_data()
{
    // result is the state code passed to updateUI and stepnum selects the row. The label columns
    // name the widgets expected to change and what they should show.
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("stepnum");
    QTest::addColumn<QString>("txt");
    QTest::addColumn<QString>("steptxt");
    QTest::addColumn<QString>("stateLabel");
    QTest::addColumn<QString>("iconLabel");
    QTest::addColumn<QString>("detailLabel"); // empty: the row has none
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("icon");

    // The expected colours for passed, failed and running states.
    const QColor green(0, 255, 0), red(255, 85, 0), orange(255, 153, 0);
    // A pass shows "Test passed!" whatever txt says. Row 2's detail label starts as "before" and
    // must end up equal to the empty steptxt, that is, cleared.
    QTest::newRow("row 2 passed, txt ignored, detail cleared")
        << 1 << 2 << "ignored" << "" << "lbl_network" << "lbl_rt_network" << "label_txt_network" << "Test passed!"
        << green << ":/ok.png";
    // An empty detailLabel means no detail label may change. label_txt_sys must keep its starting
    // fitted text.
    QTest::newRow("row 1 passed") << 1 << 1 << "x" << "" << "lbl_sys" << "lbl_rt_sys" << "" << "Test passed!"
                                  << green << ":/ok.png";
    QTest::newRow("row 1 failed") << 0 << 1 << "The system is not supported!" << "" << "lbl_sys" << "lbl_rt_sys" << ""
                                  << "The system is not supported!" << red << ":/warn.png";
    QTest::newRow("row 2 running") << -1 << 2 << "Detecting!" << "testingimg.example.com" << "lbl_network"
                                   << "lbl_rt_network" << "label_txt_network" << "Detecting!" << orange << ":/ref.gif";
    QTest::newRow("row 3 running") << -1 << 3 << "Detecting!" << "Decompressing:42.7%" << "lbl_frame"
                                   << "lbl_rt_frame" << "label_txt_frame" << "Detecting!" << orange << ":/ref.gif";
    // A step number of 7 is expected to update the third row's labels, the same as step 3.
    QTest::newRow("stepnum 7 drives row 3") << 0 << 7 << "The test is over!" << ".net installation failed!"
                                            << "lbl_frame" << "lbl_rt_frame" << "label_txt_frame"
                                            << "The test is over!" << red << ":/warn.png";
    // A result of 5, neither 0 nor 1, must look like running: orange text and the spinner.
    QTest::newRow("result 5 is running") << 5 << 3 << "busy" << "" << "lbl_frame" << "lbl_rt_frame"
                                         << "label_txt_frame" << "busy" << orange << ":/ref.gif";
}

void StepDisplayTest::rows()
{
    QFETCH(int, result);
    QFETCH(int, stepnum);
    QFETCH(QString, txt);
    QFETCH(QString, steptxt);
    QFETCH(QString, stateLabel);
    QFETCH(QString, iconLabel);
    QFETCH(QString, detailLabel);
    QFETCH(QString, shownText);
    QFETCH(QColor, colour);
    QFETCH(QString, icon);

    // Not shown: row contents can be checked without the window being exposed.
    NewMainWindow window;
    QLabel *state = child(window, stateLabel);
    QLabel *iconLbl = child(window, iconLabel);
    QVERIFY(state && iconLbl);
    // Before any update, each row reads "Waiting for detection!" and has no movie.
    QCOMPARE(fittedText(state), QStringLiteral("Waiting for detection!"));
    QVERIFY(!iconLbl->movie());

    // The other detail labels are preset to "before" so any stray write shows up. The sys label is
    // compared through fittedText, so its starting value is saved instead.
    const QStringList details{"label_txt_sys", "label_txt_network", "label_txt_frame"};
    for (const QString &name : details)
        if (name != QLatin1String("label_txt_sys"))
            child(window, name)->setText(QStringLiteral("before"));
    const QString sysDetail = fittedText(child(window, QStringLiteral("label_txt_sys")));

    // Emitted on the window's own thread, so the slot runs at once and the results can be checked
    // straight away.
    emit window.updateUI(result, txt, stepnum, steptxt);

    // A text too long for its label is shortened, whole in the tooltip.
    QCOMPARE(state->toolTip().isEmpty() ? fittedText(state) : state->toolTip(), shownText);
    // Checked in every palette group so the colour stays the same when the window loses focus or
    // is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(state->palette().color(group, QPalette::WindowText), colour);
    // Every state, static PNGs included, is shown through a QMovie. A running movie with a
    // non-null current pixmap shows the resource loaded.
    QVERIFY(iconLbl->movie());
    QCOMPARE(iconLbl->movie()->fileName(), icon);
    QCOMPARE(iconLbl->movie()->state(), QMovie::Running);
    QVERIFY(!iconLbl->movie()->currentPixmap().isNull());

    // Only the row's own detail label changes; its colour stays the form's.
    for (const QString &name : details) {
        QLabel *d = child(window, name);
        if (name == detailLabel) {
            QCOMPARE(fittedText(d), steptxt);
            QCOMPARE(d->palette().color(QPalette::WindowText), QColor(107, 107, 107));
        } else if (name == QLatin1String("label_txt_sys")) {
            QCOMPARE(fittedText(d), sysDetail);
        } else {
            QCOMPARE(d->text(), QStringLiteral("before"));
        }
    }
}

void StepDisplayTest::failureStates_data()
{
    QTest::addColumn<QString>("errCode");
    QTest::addColumn<int>("stepnum");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("supportShown");
    // networkCursor is the cursor expected on row 2's state label, the one that opens the solution
    // link.
    QTest::addColumn<int>("networkCursor");

    // Without an error code, a failure on row 1 re-enables the button and shows the support link.
    QTest::newRow("unsupported system") << "" << 1 << true << true << int(Qt::ArrowCursor);
    QTest::newRow("network") << "2.1" << 2 << true << true << int(Qt::PointingHandCursor);
    QTest::newRow(".net") << "3.1" << 3 << true << true << int(Qt::ArrowCursor);
    // Code "3.0" keeps the button disabled and the support link hidden. The "3.0 on row 2" case
    // shows this follows the code, while the pointing cursor follows the failed row.
    QTest::newRow("old Windows 7") << "3.0" << 3 << false << false << int(Qt::ArrowCursor);
    QTest::newRow("3.0 on row 2") << "3.0" << 2 << false << false << int(Qt::PointingHandCursor);
}

void StepDisplayTest::failureStates()
{
    QFETCH(QString, errCode);
    QFETCH(int, stepnum);
    QFETCH(bool, buttonEnabled);
    QFETCH(bool, supportShown);
    QFETCH(int, networkCursor);

    // Created before the window so it catches the report gate's output for this failure.
    LogCapture log;
    NewMainWindow window;
    // Shown because the support link's visibility is compared with isVisible().
    window.show();
    auto *button = child<QPushButton>(window, QStringLiteral("btn_check"));
    QLabel *support = child(window, QStringLiteral("lbl_support"));
    QLabel *network = child(window, QStringLiteral("lbl_network"));
    QVERIFY(button && support && network);
    QVERIFY(support->isHidden());

    // As after an accepted click.
    button->setEnabled(false);
    button->setText(QStringLiteral("checking..."));
    // A public field that the update slot is expected to read when a result of 0 arrives.
    window.errCode = errCode;
    emit window.updateUI(0, QStringLiteral("failed"), stepnum, QString());

    QCOMPARE(button->isEnabled(), buttonEnabled);
    // Every case, disabled or not, leaves the button reading "recheck".
    QCOMPARE(button->text(), QStringLiteral("recheck"));
    QCOMPARE(support->isVisible(), supportShown);
    QCOMPARE(int(network->cursor().shape()), networkCursor);
    QVERIFY(child<QPushButton>(window, QStringLiteral("btn_sol"))->isHidden());
    // The failure went to the report gate, whose report found nobody listening.
    QTRY_COMPARE(log.messages().filter(QStringLiteral("请求错误:")).size(), 1);
}

void StepDisplayTest::runningUpdatesKeepOneMovie()
{
    NewMainWindow window;
    QLabel *icon = child(window, QStringLiteral("lbl_rt_frame"));
    // Fifty running updates on row 3 must reuse one QMovie. A count of 1 on both the label and the
    // window means no movie is left behind or added per update.
    for (int i = 0; i < 50; ++i)
        emit window.updateUI(-1, QStringLiteral("Detecting!"), 3, QStringLiteral("Decompressing:%1%").arg(i));
    QCOMPARE(icon->findChildren<QMovie *>().size(), 1);
    QCOMPARE(window.findChildren<QMovie *>().size(), 1);
    // The count the test expects the spinner resource to load with.
    QCOMPARE(icon->movie()->frameCount(), 18);

    // A pass swaps in ok.png, and the window still holds a single movie: the spinner was replaced,
    // not kept beside it.
    emit window.updateUI(1, QString(), 3, QString());
    QCOMPARE(window.findChildren<QMovie *>().size(), 1);
    QCOMPARE(icon->movie()->fileName(), QStringLiteral(":/ok.png"));
}

void StepDisplayTest::spinnerTurnsAcrossUpdates()
{
    // Percentages arrive faster than the spinner's frames (50 ms each): it
    // must keep turning, not start over at every update.
    NewMainWindow window;
    QLabel *icon = child(window, QStringLiteral("lbl_rt_frame"));
    emit window.updateUI(-1, QStringLiteral("Detecting!"), 3, QStringLiteral("Decompressing:0.0%"));
    QMovie *spinner = icon->movie();
    QVERIFY(spinner);
    int highest = 0;
    QElapsedTimer clock;
    clock.start();
    // The loop runs for about 1.5 s at 20 ms per pass, around 75 updates, and the text goes
    // "0.1%", "0.2%" and so on. At 50 ms a frame the spinner could reach about frame 30. Requiring
    // 10 leaves slack for slow machines but fails if every update restarts it at frame 0.
    for (int permille = 1; clock.elapsed() < 1500; ++permille) {
        QTest::qWait(20);
        emit window.updateUI(-1, QStringLiteral("Detecting!"), 3,
                             QStringLiteral("Decompressing:%1%").arg(permille / 10.0, 0, 'f', 1));
        // The same QMovie object must stay on the label through every update.
        QCOMPARE(icon->movie(), spinner);
        highest = std::max(highest, spinner->currentFrameNumber());
    }
    QVERIFY2(highest >= 10, qPrintable(QString::number(highest)));

    // Another state's icon replaces it; the spinner asked for again starts anew.
    emit window.updateUI(0, QStringLiteral("Handle it manually!"), 3, QString());
    // A failed state on the same row swaps the spinner for warn.png.
    QCOMPARE(icon->movie()->fileName(), QStringLiteral(":/warn.png"));
    emit window.updateUI(-1, QStringLiteral("Detecting!"), 3, QString());
    // Asking for the spinner again gives a new, running ref.gif, and the window still holds a
    // single movie.
    QCOMPARE(icon->movie()->fileName(), QStringLiteral(":/ref.gif"));
    QCOMPARE(icon->movie()->state(), QMovie::Running);
    QCOMPARE(window.findChildren<QMovie *>().size(), 1);
}

void StepDisplayTest::updatesFromWorkerThreads()
{
    NewMainWindow window;
    QLabel *state = child(window, QStringLiteral("lbl_network"));
    QLabel *detail = child(window, QStringLiteral("label_txt_network"));
    // Emitting from another thread makes the connection queued. join() ensures both updates are
    // posted before anything is checked.
    std::thread worker([&window] {
        emit window.updateUI(-1, QStringLiteral("Detecting!"), 2, QStringLiteral("testing host-a"));
        emit window.updateUI(0, QStringLiteral("Handle it manually!"), 2, QStringLiteral("Network detection failed!"));
    });
    worker.join();
    // Queued: nothing changed yet on this thread; then both arrive in order.
    QCOMPARE(fittedText(state), QStringLiteral("Waiting for detection!"));
    // QTRY_COMPARE runs the event loop. The final text being the second update's shows the two
    // were handled in emission order.
    QTRY_COMPARE(fittedText(state), QStringLiteral("Handle it manually!"));
    QCOMPARE(fittedText(detail), QStringLiteral("Network detection failed!"));
    // The failed state's colour, the same red as in the rows test.
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(255, 85, 0));
}

void StepDisplayTest::connections()
{
    // Each signal reaches its own slot and nothing else, so a crossed wire
    // (copyFileOver to onUn7zOver, say) fails here: disconnect() finds only
    // the exact pair. What the slots do is driven by the other tests here
    // (the rows, the notice box, closing, writeDebug) and by the flow's.
    ProbeWindow window;
    // disconnect() succeeds only when that exact signal-to-slot connection existed. Once it is
    // gone, receivers() must be 0, so any other connection from the same signal counts as a
    // problem.
    auto wire = [&window](const char *name, auto *from, auto signal, auto slot, const char *signature) {
        if (!QObject::disconnect(from, signal, &window, slot))
            return QStringLiteral("%1 does not reach its slot").arg(QLatin1String(name));
        // receivers() is protected in QObject and reached through ProbeWindow's using-declaration.
        // It expects the encoded signature SIGNAL() produces. The close button passes no signature
        // because receivers() here only counts the window's signals.
        if (signature && window.receivers(signature) != 0)
            return QStringLiteral("%1 reaches another slot too").arg(QLatin1String(name));
        return QString();
    };
    using W = NewMainWindow;
    // Every wire is checked while the array is built; the loop below then stops at the first
    // non-empty message.
    const QString problems[] = {
        wire("getNetVersion", &window, &W::getNetVersion, &W::onGetNetVersion, SIGNAL(getNetVersion(int))),
        wire("copyFileOver", &window, &W::copyFileOver, &W::onCopyFileOver, SIGNAL(copyFileOver())),
        wire("updateUI", &window, &W::updateUI, &W::onUpdateUI, SIGNAL(updateUI(int,QString,int,QString))),
        wire("accepData", &window, &W::accepData, &W::onAccepData, SIGNAL(accepData(QString))),
        wire("startSetup", &window, &W::startSetup, &W::onStartSetup, SIGNAL(startSetup(QString))),
        wire("closeWindows", &window, &W::closeWindows, &W::onCloseWindows, SIGNAL(closeWindows())),
        wire("un7zOver", &window, &W::un7zOver, &W::onUn7zOver, SIGNAL(un7zOver())),
        wire("writeDebug", &window, &W::writeDebug, &W::onWriteDebug, SIGNAL(writeDebug(QString))),
        wire("closeBtn", child<QPushButton>(window, QStringLiteral("closeBtn")), &QPushButton::clicked,
             &W::onCloseWindows, nullptr),
    };
    for (const QString &problem : problems)
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Connected by name when the form is built; the slot is private.
    QVERIFY(QObject::disconnect(child<QPushButton>(window, QStringLiteral("btn_check")), SIGNAL(clicked()), &window,
                                SLOT(on_btn_check_clicked())));
}

void StepDisplayTest::titleBandDrag()
{
    NewMainWindow window;
    // Starting away from the screen edge leaves room for the drags below.
    window.move(100, 100);
    window.show();
    // Waiting for exposure ensures the platform window exists and delivers the simulated mouse
    // events.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    QWindow *handle = window.windowHandle();

    // Real delivery: a left drag on the band (away from the title image).
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QTest::mouseMove(handle, QPoint(330, 60));
    QTRY_COMPARE(window.pos(), start + QPoint(30, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));

    // The filter's table, driven directly.
    QLabel *band = child(window, QStringLiteral("lbl_bd"));
    const QPoint here = window.pos();
    // A press at here+(10,10) and a move to here+(15,12) is a delta of (5,2). The filter consumes
    // both and moves the window by exactly that.
    auto leftPress = press(Qt::LeftButton, Qt::LeftButton, here + QPoint(10, 10));
    QVERIFY(window.eventFilter(band, &leftPress));
    auto leftMove = moveTo(Qt::LeftButton, here + QPoint(15, 12));
    QVERIFY(window.eventFilter(band, &leftMove));
    QCOMPARE(window.pos(), here + QPoint(5, 2));

    // Left pressed while the right is held: consumed, and no drag follows,
    // not even once the right button is up again.
    auto chord = press(Qt::LeftButton, Qt::LeftButton | Qt::RightButton, QPoint(0, 0));
    QVERIFY(window.eventFilter(band, &chord));
    auto chordMove = moveTo(Qt::LeftButton | Qt::RightButton, QPoint(400, 400));
    // While both buttons are held, moves are passed on and the window stays where it is.
    QVERIFY(!window.eventFilter(band, &chordMove));
    QMouseEvent rightUp(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), QPointF(400, 400),
                        Qt::RightButton, Qt::LeftButton, Qt::NoModifier);
    QVERIFY(!window.eventFilter(band, &rightUp));
    auto leftOnlyMove = moveTo(Qt::LeftButton, QPoint(402, 400));
    QVERIFY(!window.eventFilter(band, &leftOnlyMove));
    QCOMPARE(window.pos(), here + QPoint(5, 2));

    // A drag ends with the left button's release: a move after it, even with
    // the left button reported down again without a press, does nothing.
    auto again = press(Qt::LeftButton, Qt::LeftButton, here + QPoint(10, 10));
    QVERIFY(window.eventFilter(band, &again));
    QMouseEvent leftUp(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), QPointF(here), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
    QVERIFY(!window.eventFilter(band, &leftUp));
    auto stale = moveTo(Qt::LeftButton, QPoint(50, 50));
    QVERIFY(!window.eventFilter(band, &stale));
    QCOMPARE(window.pos(), here + QPoint(5, 2));

    // A right press on the band is not consumed, and neither is a left release with no drag under
    // way.
    auto rightPress = press(Qt::RightButton, Qt::RightButton, QPoint(0, 0));
    QVERIFY(!window.eventFilter(band, &rightPress));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), QPointF(here), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QVERIFY(!window.eventFilter(band, &release));
}

void StepDisplayTest::pressesThatDoNotDrag()
{
    NewMainWindow window;
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    QWindow *handle = window.windowHandle();

    // On the title image (window (11..185, 16..41)), above the band.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(100, 25));
    QTest::mouseMove(handle, QPoint(140, 70));
    QTest::qWait(20);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(140, 70));
    QCOMPARE(window.pos(), start);

    // On the close button; released elsewhere, so it does not close either.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(630, 25));
    QTest::mouseMove(handle, QPoint(560, 90));
    QTest::qWait(20);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(560, 90));
    QCOMPARE(window.pos(), start);
    QVERIFY(window.isVisible());

    // A drag started with the right button held, also once the right button
    // is up again (this used to move the window by an old offset).
    QTest::mousePress(handle, Qt::RightButton, Qt::NoModifier, QPoint(300, 20));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QTest::mouseMove(handle, QPoint(350, 80));
    QTest::qWait(20);
    QTest::mouseRelease(handle, Qt::RightButton, Qt::NoModifier, QPoint(350, 80));
    QTest::mouseMove(handle, QPoint(352, 80));
    QTest::qWait(20);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(352, 80));
    QCOMPARE(window.pos(), start);
}

void StepDisplayTest::supportLink()
{
    // Created before the window so every URL opened is recorded.
    UrlSink sink;
    NewMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *support = child(window, QStringLiteral("lbl_support"));

    // A ".net" failure on row 3 shows the support link, as in failureStates.
    window.errCode = QStringLiteral("3.1");
    emit window.updateUI(0, QStringLiteral("failed"), 3, QString());
    QVERIFY(support->isVisible());
    QTest::mouseClick(support, Qt::LeftButton);
    QCOMPARE(sink.urls, QStringList{supportUrl});

    // Any button opens it; only presses count.
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        auto e = press(b, b, QPoint(0, 0));
        QVERIFY(window.eventFilter(support, &e));
    }
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QVERIFY(!window.eventFilter(support, &move));
    window.slotLabelSupport(QStringLiteral("ignored"));
    QCOMPARE(sink.urls, QStringList({supportUrl, supportUrl, supportUrl, supportUrl}));
    // Parsing the URL back checks that the configured values keep their place as host and query.
    QCOMPARE(QUrl(supportUrl).host(), QStringLiteral(ORLEN_SUPPORT_HOST));
    QCOMPARE(QUrl(supportUrl).query(), QStringLiteral("v=3&uin=" ORLEN_SUPPORT_UIN "&site=" ORLEN_SUPPORT_SITE "&menu=yes"));
}

void StepDisplayTest::solutionLink_data()
{
    QTest::addColumn<QString>("errCode");
    QTest::addColumn<bool>("opens");
    // Only the exact code "2.1" opens the link. "2.10" and "3.1" do not, and neither does the
    // empty code before any failure.
    QTest::newRow("before any failure") << "" << false;
    QTest::newRow("network failure") << "2.1" << true;
    QTest::newRow(".net failure") << "3.1" << false;
    QTest::newRow("not exact") << "2.10" << false;
}

void StepDisplayTest::solutionLink()
{
    QFETCH(QString, errCode);
    QFETCH(bool, opens);

    UrlSink sink;
    NewMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *network = child(window, QStringLiteral("lbl_network"));
    // The row never fails here: only the error code decides whether the link opens.
    window.errCode = errCode;

    QTest::mouseClick(network, Qt::LeftButton);
    auto right = press(Qt::RightButton, Qt::RightButton, QPoint(0, 0));
    // With code "2.1", the click, this press and the slot call below give the three opens
    // expected.
    QVERIFY(window.eventFilter(network, &right)); // consumed either way
    window.slotLabelSol(QString());
    QCOMPARE(sink.urls, opens ? QStringList({solutionUrl, solutionUrl, solutionUrl}) : QStringList());
}

void StepDisplayTest::backdropNeverPainted()
{
    NewMainWindow window;
    // The form's child named "widget". Its paint events are consumed, so it is never drawn, while
    // mouse presses on it pass through.
    QWidget *backdrop = window.findChild<QWidget *>(QStringLiteral("widget"));
    QVERIFY(backdrop);
    QPaintEvent paint(QRect(0, 0, 10, 10));
    QVERIFY(window.eventFilter(backdrop, &paint));
    auto click = press(Qt::LeftButton, Qt::LeftButton, QPoint(0, 0));
    QVERIFY(!window.eventFilter(backdrop, &click));
}

void StepDisplayTest::noticeBox()
{
    NewMainWindow window;
    window.show();
    QLabel *row3 = child(window, QStringLiteral("lbl_frame"));
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *> buttons;
    QWidget *parent = nullptr;
    QString rowBehindTheBox;

    // The single-shot runs once the box's own event loop is running. It reads the box, posts a row
    // update from a worker thread, waits up to 2000 ms for the modal loop to apply it, then clicks
    // Ok. If no modal box is active, nothing is recorded and the comparisons below fail.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        parent = box->parentWidget();
        // Signals from workers keep arriving while the box is open.
        std::thread worker([&window] { emit window.updateUI(-1, QStringLiteral("behind"), 3, QString()); });
        worker.join();
        (void)QTest::qWaitFor([&] { return row3->text() == QLatin1String("behind"); }, 2000);
        rowBehindTheBox = row3->text();
        box->button(QMessageBox::Ok)->click();
    });
    // Emitted on the main thread, the slot runs directly; the emit is expected to return only
    // after the box is closed.
    emit window.accepData(QStringLiteral("Be sure to restart your computer!"));

    QCOMPARE(title, QStringLiteral("system hint"));
    QCOMPARE(text, QStringLiteral("Be sure to restart your computer!"));
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(buttons.size(), 1);
    // Parented to the window, so the box is modal over it.
    QCOMPARE(parent, static_cast<QWidget *>(&window));
    QCOMPARE(rowBehindTheBox, QStringLiteral("behind"));
}

void StepDisplayTest::closing()
{
    {
        // Each case gets its own scope, so its window is destroyed before the next is built.
        NewMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(child<QPushButton>(window, QStringLiteral("closeBtn")), Qt::LeftButton);
        QVERIFY(!window.isVisible());
    }
    {
        NewMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // invokeMethod emits the closeWindows signal by name from another thread. The auto
        // connection queues it to the window's thread, so QTRY_VERIFY waits for the hide.
        std::thread worker([&window] { QMetaObject::invokeMethod(&window, "closeWindows", Qt::AutoConnection); });
        worker.join();
        QTRY_VERIFY(!window.isVisible());
    }
}

void StepDisplayTest::writeDebug()
{
    NewMainWindow window;
    LogCapture log;
    // The text holds a newline and double quotes. The expected log line wraps it in quotes, shows
    // the newline as \n and escapes each quote.
    std::thread worker([&window] { emit window.writeDebug(QStringLiteral("请求服务器结果:a\nb \"c\"")); });
    worker.join();
    // The capture starts after the window is built, so only writeDebug's output counts. It is
    // still empty after join() because the slot has not run yet.
    QVERIFY(log.messages().isEmpty()); // queued to the main thread
    QTRY_COMPARE(log.messages(), QStringList{QStringLiteral("\"请求服务器结果:a\\nb \\\"c\\\"\"")});
}

// QTEST_MAIN builds the application object the widgets need and runs each private slot in turn,
// initTestCase first.
QTEST_MAIN(StepDisplayTest)
#include "tst_stepdisplay.moc"
