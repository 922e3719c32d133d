// Texts in labels of fixed size: the fitting rule on its own, and every text of
// the window in every language shown whole, measured against its label.
#include "net/report.h"
#include "window/labelfit.h"
#include "window/newmainwindow.h"

#include "orlen_config.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const QChar ellipsis(0x2026);

// Measured here, independently of the code under test.
bool textFitsIn(const QString &text, const QFont &font, bool wrap, const QRect &area)
{
    const QFontMetrics metrics(font);
    if (!wrap)
        return metrics.horizontalAdvance(text) <= area.width();
    const QRect needed = metrics.boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap, text);
    return needed.width() <= area.width() && needed.height() <= area.height();
}

bool shownTextFits(const QLabel *label)
{
    return textFitsIn(label->text(), label->font(), label->wordWrap(), label->contentsRect());
}

// The text fits, at a readable size, and is either whole or a start of the
// whole text with "…", the whole text then being the tooltip.
QString checkShown(const QLabel *label, const QString &whole)
{
    const QString where = label->objectName() + QStringLiteral(": ") + whole;
    if (!shownTextFits(label))
        return QStringLiteral("does not fit: ") + where;
    if (QFontInfo(label->font()).pixelSize() < smallestTextPixels)
        return QStringLiteral("too small: ") + where;
    const QString shown = label->text();
    if (shown == whole)
        return label->toolTip().isEmpty() ? QString() : QStringLiteral("tooltip on a whole text: ") + where;
    if (!shown.endsWith(ellipsis) || !whole.startsWith(shown.chopped(1).trimmed()))
        return QStringLiteral("cut without a mark: ") + where + QStringLiteral(" shown as ") + shown;
    if (label->toolTip() != whole)
        return QStringLiteral("shortened without the whole text as tooltip: ") + where;
    return QString();
}

// Only a label that shows more lines grows; it keeps its x, width and centre
// line, and stays in its room, clear of every other widget.
QString checkRoom(const QLabel *label, const QRect &form, int roomTop, int roomBottom)
{
    const QRect now = label->geometry();
    if (now == form)
        return QString();
    const QString where = label->objectName() + QStringLiteral(": ") + label->text();
    if (!label->wordWrap())
        return QStringLiteral("one line, yet not at the form's geometry: ") + where;
    if (now.x() != form.x() || now.width() != form.width() || now.top() + now.bottom() != form.top() + form.bottom())
        return QStringLiteral("moved, not grown around its centre line: ") + where;
    if (now.top() < roomTop || now.bottom() > roomBottom)
        return QStringLiteral("grown out of its row: ") + where;
    for (const QWidget *other : label->parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The backdrop lies under the whole panel.
        if (other != label && other->objectName() != QLatin1String("widget") && other->geometry().intersects(now))
            return QStringLiteral("grown into ") + other->objectName() + QStringLiteral(": ") + where;
    }
    return QString();
}

// The window's labels show every text whole.
QString checkWhole(const QLabel *label, const QString &whole, const QRect &form, int roomTop, int roomBottom)
{
    QString problem = checkShown(label, whole);
    if (problem.isEmpty() && label->text() != whole)
        problem = QStringLiteral("not whole: ") + label->objectName() + QStringLiteral(": ") + label->text();
    return problem.isEmpty() ? checkRoom(label, form, roomTop, roomBottom) : problem;
}

// The rows' labels where the form puts them, and each row's room: from halfway
// to the row above (the heading's bottom, 130, for the first) to halfway to the
// row below (the notice's top, 310, for the last); centre lines 158, 213, 268.
const struct RowLabel {
    const char *name;
    QRect form;
    int roomTop, roomBottom;
} rowLabels[] = {
    {"label_3", {100, 150, 130, 16}, 131, 185},           {"label_txt_sys", {250, 150, 210, 16}, 131, 185},
    {"lbl_sys", {480, 150, 101, 16}, 131, 185},           {"label_7", {100, 205, 130, 16}, 186, 240},
    {"label_txt_network", {250, 207, 210, 16}, 186, 240}, {"lbl_network", {480, 205, 100, 16}, 186, 240},
    {"label_8", {100, 260, 130, 16}, 241, 309},           {"label_txt_frame", {250, 261, 210, 16}, 241, 309},
    {"lbl_frame", {480, 260, 100, 16}, 241, 309},
};

QString checkWholeInWindow(const QLabel *label, const QString &whole)
{
    for (const RowLabel &r : rowLabels)
        if (label->objectName() == QLatin1String(r.name))
            return checkWhole(label, whole, r.form, r.roomTop, r.roomBottom);
    // Not in a row: it keeps its size.
    const QRect own = label->geometry();
    return checkWhole(label, whole, own, own.top(), own.bottom());
}

struct FormLabel {
    const char *name;
    const char *source; // the form's text
    int points;         // the form's size (9: none of its own)
};

const FormLabel formLabels[] = {
    {"label_6", "正在检测安装先决条件", 20},
    {"label_3", "检测本地系统环境", 10},
    {"label_7", "检测网络运行环境", 10},
    {"label_8", "检测系统运行环境", 10},
    {"label_txt_sys", "支持64位系统：win7 win8 win10", 9},
    {"lbl_sys", "等待检测！", 11},
    {"lbl_network", "等待检测！", 11},
    {"lbl_frame", "等待检测！", 11},
    {"lbl_support", "技术支持", 10},
    {"label_11", "《Orlen》是\"Bexter\"研发,没有病毒,安装时如果遇到文件被阻止,请关闭安全防护软件重新安装或添加信任", 11},
};

// What the run shows on the rows: state texts (every row) and detail texts
// (rows 2 and 3), with the longest endings the flow appends.
const char *stateTexts[] = {"正在检测！", "检测通过！", "系统不支持！", "手动处理！", "检测结束！", "缓存错误"};
const struct {
    const char *source;
    const char *suffix;
} detailTexts[] = {
    {"正在测试", ORLEN_IMAGE_HOST}, {"正在测试", ORLEN_API_HOST}, {"网络检测不通过！", ""},
    {"正在检测.net环境！", ""},      {"请升级系统！", ""},        {"正在安装系统补丁！", ""},
    {"务必重启电脑！", ""},          {"当前.net版本：", "4520"},  {".net安装失败!", ""},
    {"检测仿真环境!", ""},           {"仿真环境检测失败!", ""},    {"正在安装.net框架", ""},
    {"正在解压：", "100.0%"},
};

} // namespace

class LabelFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fitting_data();
    void fitting();
    void laterTextStartsFromTheLabelsOwnLook();

    void languages_data();
    void formTexts_data() { languages_data(); }
    void formTexts();
    void runTexts_data() { languages_data(); }
    void runTexts();

private:
    QTemporaryDir drive;
};

void LabelFitTest::initTestCase()
{
    // Failures shown below run the report gate: keep it away from the system.
    QVERIFY(drive.isValid());
    qputenv("SystemDrive", drive.path().toUtf8());
    setReportUrl(QStringLiteral("http://127.0.0.1:1/report"));
}

void LabelFitTest::fitting_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("ownWrap");
    QTest::addColumn<int>("growth"); // room above and below; -1: just enough at the smallest size
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("smaller");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("shortened");
    QTest::addColumn<bool>("grown");

    const QString sentence = QStringLiteral("Detecting the local system environment");
    QTest::newRow("fits as it is") << QSize(300, 16) << 10 << false << 0 << sentence << false << false << false
                                   << false;
    QTest::newRow("fits smaller") << QSize(200, 16) << 10 << false << 0 << sentence << true << false << false << false;
    QTest::newRow("fits smaller, room unused") << QSize(200, 16) << 10 << false << 40 << sentence << true << false
                                               << false << false;
    QTest::newRow("wraps within the height") << QSize(130, 40) << 10 << false << 0 << sentence << true << true
                                             << false << false;
    QTest::newRow("wraps at its own size") << QSize(130, 60) << 10 << false << 0 << sentence << false << true << false
                                           << false;
    QTest::newRow("grows at its own size") << QSize(130, 16) << 10 << false << 40 << sentence << false << true
                                           << false << true;
    QTest::newRow("grows, smaller") << QSize(130, 16) << 10 << false << -1 << sentence << true << true << false
                                    << true;
    QTest::newRow("too long: shortened") << QSize(130, 16) << 10 << false << 0 << sentence << true << false << true
                                         << false;
    QTest::newRow("too little room: shortened") << QSize(130, 16) << 10 << false << 2 << sentence << true << false
                                                << true << false;
    QTest::newRow("wrapping label, fits") << QSize(200, 60) << 11 << true << 0 << sentence << false << true << false
                                          << false;
    QTest::newRow("wrapping label, shortened")
        << QSize(120, 24) << 11 << true << 0 << sentence + sentence + sentence << true << true << true << false;
    QTest::newRow("empty text") << QSize(10, 10) << 10 << false << 0 << QString() << false << false << false << false;
}

void LabelFitTest::fitting()
{
    QFETCH(QSize, size);
    QFETCH(int, points);
    QFETCH(bool, ownWrap);
    QFETCH(int, growth);
    QFETCH(QString, text);
    QFETCH(bool, smaller);
    QFETCH(bool, wrapped);
    QFETCH(bool, shortened);
    QFETCH(bool, grown);

    QWidget parent;
    QLabel label(&parent);
    const QRect form(QPoint(10, 100), size);
    label.setGeometry(form);
    QFont own = label.font();
    own.setPointSize(points);
    label.setFont(own);
    label.setWordWrap(ownWrap);
    const int ownPixels = QFontInfo(own).pixelSize();
    if (growth < 0) {
        // Two lines fit at the smallest size, not at the label's own.
        QFont smallest = own;
        smallest.setPixelSize(smallestTextPixels);
        const QRect needed = QFontMetrics(smallest).boundingRect(QRect(0, 0, size.width(), 100000), Qt::TextWordWrap, text);
        growth = (needed.height() - size.height() + 1) / 2;
        QVERIFY(!textFitsIn(text, own, true, QRect(0, 0, size.width(), size.height() + 2 * growth)));
    }
    if (growth > 0)
        setTextRoom(&label, form.top() - growth, form.bottom() + growth);

    setFittedText(&label, text);

    QVERIFY2(checkShown(&label, text).isEmpty(), qPrintable(checkShown(&label, text)));
    const int pixels = QFontInfo(label.font()).pixelSize();
    QCOMPARE(pixels < ownPixels, smaller);
    QCOMPARE(label.wordWrap(), wrapped);
    QCOMPARE(label.text() != text, shortened);
    QCOMPARE(label.geometry() != form, grown);
    if (shortened) // only as a last resort: at the smallest size
        QCOMPARE(pixels, smallestTextPixels);
    if (smaller && !shortened) {
        // The largest size that fits: one pixel more fits neither on one line nor wrapped in the room.
        QFont larger = label.font();
        larger.setPixelSize(pixels + 1);
        const QRect room(0, 0, label.contentsRect().width(), size.height() + 2 * growth);
        QVERIFY(!textFitsIn(text, larger, false, room));
        if (wrapped)
            QVERIFY(!textFitsIn(text, larger, true, room));
    }
    const QString problem = checkRoom(&label, form, form.top() - growth, form.bottom() + growth);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (grown) // as tall as the lines need, no taller
        QVERIFY(!textFitsIn(text, label.font(), true, label.contentsRect().adjusted(0, 1, 0, -1)));
    QVERIFY(textFits(&label));
}

void LabelFitTest::laterTextStartsFromTheLabelsOwnLook()
{
    QWidget parent;
    QLabel label(&parent);
    const QRect form(100, 150, 130, 16);
    label.setGeometry(form);
    QFont own = label.font();
    own.setPointSize(10);
    label.setFont(own);
    const QString longText = QStringLiteral("Detecting the local system environment");

    setFittedText(&label, longText);
    QVERIFY(!label.toolTip().isEmpty());
    QVERIFY(label.font() != own);

    setFittedText(&label, QStringLiteral("Test passed!"));
    QCOMPARE(label.text(), QStringLiteral("Test passed!"));
    QCOMPARE(label.font(), own);
    QVERIFY(!label.wordWrap());
    QCOMPARE(label.toolTip(), QString());

    // Grown for a text of several lines, then back to the form's geometry.
    setTextRoom(&label, 100, 200);
    setFittedText(&label, longText);
    QCOMPARE(label.text(), longText);
    QVERIFY(label.wordWrap());
    QVERIFY(label.height() > form.height());
    setFittedText(&label, QStringLiteral("Test passed!"));
    QCOMPARE(label.geometry(), form);
    QCOMPARE(label.font(), own);
    QVERIFY(!label.wordWrap());

    // A tooltip of someone else's stays.
    label.setToolTip(QStringLiteral("mine"));
    setFittedText(&label, QStringLiteral("ok"));
    QCOMPARE(label.toolTip(), QStringLiteral("mine"));
}

void LabelFitTest::languages_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("asDesigned"); // every text fits at the form's own size and geometry
    QTest::newRow("CN") << "zh_CN" << true;
    QTest::newRow("TC") << "zh_TW" << true;
    QTest::newRow("JP") << "ja_JP" << false;
    QTest::newRow("EN") << "en_US" << false;
}

void LabelFitTest::formTexts()
{
    QFETCH(QString, locale);
    QFETCH(bool, asDesigned);

    QLocale::setDefault(QLocale(locale));
    NewMainWindow window;
    for (const FormLabel &f : formLabels) {
        auto *label = window.findChild<QLabel *>(QLatin1String(f.name));
        QVERIFY2(label, f.name);
        const QString whole = QCoreApplication::translate("MainWindow", f.source);
        const QString problem = checkWholeInWindow(label, whole);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (asDesigned) {
            // Chinese looks exactly as designed: nothing made smaller, wrapped or grown.
            QCOMPARE(label->font().pointSize(), f.points);
            QCOMPARE(label->wordWrap(), QLatin1String(f.name) == QLatin1String("label_11"));
            for (const RowLabel &r : rowLabels)
                if (QLatin1String(f.name) == QLatin1String(r.name))
                    QCOMPARE(label->geometry(), r.form);
        }
    }
    // The buttons' texts fit as they are.
    for (const char *name : {"btn_check", "btn_sol"}) {
        auto *button = window.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY(button);
        QVERIFY2(QFontMetrics(button->font()).horizontalAdvance(button->text()) < button->width(), name);
    }
}

void LabelFitTest::runTexts()
{
    QFETCH(QString, locale);
    QFETCH(bool, asDesigned);

    QLocale::setDefault(QLocale(locale));
    NewMainWindow window;
    auto check = [&](const char *name, const QString &whole) {
        auto *label = window.findChild<QLabel *>(QLatin1String(name));
        if (!label)
            return QStringLiteral("missing ") + QLatin1String(name);
        QString problem = checkWholeInWindow(label, whole);
        if (problem.isEmpty() && asDesigned && label->wordWrap())
            problem = QStringLiteral("wrapped: ") + label->text();
        return problem;
    };
    for (const char *source : stateTexts) {
        const QString whole = QCoreApplication::translate("NewMainWindow", source);
        const char *labels[] = {"lbl_sys", "lbl_network", "lbl_frame"};
        for (int step = 1; step <= 3; ++step) {
            emit window.updateUI(-1, whole, step, QString());
            const QString problem = check(labels[step - 1], whole);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }
    for (const auto &t : detailTexts) {
        const QString whole = QCoreApplication::translate("NewMainWindow", t.source) + QLatin1String(t.suffix);
        emit window.updateUI(-1, QString(), 2, whole);
        emit window.updateUI(-1, QString(), 3, whole);
        for (const char *name : {"label_txt_network", "label_txt_frame"}) {
            const QString problem = check(name, whole);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }
    // The passed state and the button after a failure, in this language too.
    window.errCode = QStringLiteral("3.1");
    emit window.updateUI(1, QString(), 2, QString());
    const QString problem = check("lbl_network", QObject::tr("检测通过！"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    emit window.updateUI(0, QStringLiteral("x"), 3, QString());
    auto *button = window.findChild<QPushButton *>(QStringLiteral("btn_check"));
    QVERIFY(QFontMetrics(button->font()).horizontalAdvance(button->text()) < button->width());
}

QTEST_MAIN(LabelFitTest)
#include "tst_labelfit.moc"
