// The window as built by its constructor: widget tree, shape, shadow, texts in
// each language, and the screenshots for the README.
#include "net/report.h"
#include "window/labelfit.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include <QDir>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

struct Locale {
    const char *name;
    const char *tag; // the screenshot's name
};

void addLanguageRows()
{
    // The column names and types must match the QFETCH calls in each test that uses this table, or
    // QFETCH fails at run time.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("support");
    QTest::addColumn<QString>("notice");
    QTest::newRow("CN") << "zh_CN" << "Orlen" << "正在检测安装先决条件" << "开始检测" << "等待检测！" << "技术支持"
                        << "《Orlen》是\"Bexter\"研发,没有病毒,安装时如果遇到文件被阻止,请关闭安全防护软件重新安装或添加信任";
    QTest::newRow("TC") << "zh_TW" << "Orlen" << "正在檢測安裝先決條件" << "開始檢測" << "等待檢測！" << "技術支持"
                        << "《Orlen》是\"Bexter\"研發,沒有病毒,安裝時如果遇到文件被阻止,請關閉安全防護軟件重新安裝或添加信任";
    QTest::newRow("JP") << "ja_JP" << "Orlen" << "インストールの前提条件の検出" << "テストを開始する" << "検出待ち！"
                        << "技術サポート"
                        << "「Orlen」は「Bexter」によって開発され、ウイルスはありません。インストール中にファイルがブロック"
                           "された場合は、セキュリティ保護ソフトウェアを閉じて再インストールするか、信頼を追加してください";
    QTest::newRow("EN") << "en_US" << "Orlen" << "Detecting installation prerequisites" << "Start testing"
                        << "Waiting for detection!" << "Technical Support"
                        << "\"Orlen\" is developed by \"Bexter\", there is no virus, if the file is blocked during "
                           "installation, please close the security protection software to reinstall or add trust";
}

// Returns the raw QRgb, alpha included, so callers can read transparency with qAlpha on an ARGB32
// image.
QRgb pixel(const QImage &image, int x, int y) { return image.pixel(x, y); }

// Whether some pixel of a widget's area (frame coordinates) passes the test.
template <class Test> bool anyPixel(const QImage &shot, const QRect &inFrame, Test test)
{
    // Widget geometry is in frame coordinates, while the grab covers the whole window with the
    // frame placed at (5, 5). For example, lbl_sys at (480, 150) is searched from window pixel
    // (485, 155).
    const QRect area = inFrame.translated(5, 5);
    // Both bounds are inclusive, as QRect right() and bottom() are: a width of 101 gives x from
    // left to left + 100. The search returns at the first pixel that passes, and an empty
    // rectangle gives false.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(QColor(shot.pixel(x, y))))
                return true;
    return false;
}

} // namespace

// Each test builds its own NewMainWindow and checks it directly, without a run behind it. State
// changes are made by emitting the window's updateUI signal or by toggling widgets by hand.
class FormTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any window is constructed, so every constructor sees the scratch
    // SystemDrive. windowProperties relies on this when it compares workingFolder() with the
    // temporary directory.
    void initTestCase()
    {
        // The state screenshots include a failure, which runs the report gate:
        // its marker stays in a scratch folder and its report goes nowhere.
        QVERIFY(drive.isValid());
        qputenv("SystemDrive", drive.path().toUtf8());
        // Loopback port 1 is set as the report address, so any report the failure state sends is
        // refused locally.
        setReportUrl(QStringLiteral("http://127.0.0.1:1/report"));
    }
    // Runs before every test function and every data row, so a locale set by one test, such as
    // zh_CN in widgetTree, does not carry into the next.
    void init() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    void widgetTree_data();
    void widgetTree();
    void palettes_data();
    void palettes();
    void stackingOrder();
    void windowProperties();
    void texts_data() { addLanguageRows(); }
    void texts();
    void shapeAndScreenshot_data() { addLanguageRows(); }
    void shapeAndScreenshot();
    void checkButtonLooksDisabled();
    void shadowAsThePlainEffect_data() { addLanguageRows(); }
    void shadowAsThePlainEffect();
    void changeRepaintsOnlyItself();

private:
    // Created with the FormTest object and removed with it; its path is the SystemDrive for the
    // whole run.
    QTemporaryDir drive;
};

// One row per direct child of the frame, tagged with its object name, giving the class, the
// geometry in frame coordinates, the hidden flag, the font and the exact style sheet.
void FormTest::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("family");  // empty: the widget sets none
    QTest::addColumn<int>("points");      // 9: the system's size, as on Windows
    QTest::addColumn<QString>("styleSheet");

    // Expected family for every row whose ownFamily flag is set.
    const QString yahei = QStringLiteral("微软雅黑");
    const char *title = "color: rgb(178, 178, 178);";
    const char *detail = "color: rgb(107, 107, 107);";
    // Only btn_sol and lbl_support are expected to be hidden. The points column is what
    // QFont::pointSize reports, not the size written in a sheet.
    const struct {
        const char *name, *cls;
        int x, y, w, h;
        bool hidden;
        bool ownFamily;
        int points;
        const char *sheet;
    } rows[] = {
        {"label_6", "QLabel", 55, 80, 461, 51, false, true, 20, "color: rgb(230, 230, 230);"},
        {"label_5", "QLabel", 69, 152, 19, 14, false, false, 9, "background-image: url(:/sys.png);"},
        {"label_3", "QLabel", 100, 150, 130, 16, false, true, 10, title},
        {"label_txt_sys", "QLabel", 250, 150, 210, 16, false, true, 9, detail},
        {"lbl_sys", "QLabel", 480, 150, 101, 16, false, true, 11, ""},
        {"lbl_rt_sys", "QLabel", 590, 151, 18, 18, false, false, 9, ""},
        {"label_9", "QLabel", 69, 207, 16, 16, false, false, 9, "background-image: url(:/net.png);"},
        {"label_7", "QLabel", 100, 205, 130, 16, false, true, 10, title},
        {"label_txt_network", "QLabel", 250, 207, 210, 16, false, true, 9, detail},
        {"lbl_network", "QLabel", 480, 205, 100, 16, false, true, 11, ""},
        {"lbl_rt_network", "QLabel", 590, 207, 18, 18, false, false, 9, ""},
        {"label_10", "QLabel", 69, 262, 14, 15, false, false, 9, "background-image: url(:/ver.png);"},
        {"label_8", "QLabel", 100, 260, 130, 16, false, true, 10, title},
        {"label_txt_frame", "QLabel", 250, 261, 210, 16, false, true, 9, detail},
        {"lbl_frame", "QLabel", 480, 260, 100, 16, false, true, 11, ""},
        {"lbl_rt_frame", "QLabel", 590, 261, 18, 18, false, false, 9, ""},
        {"label_11", "QLabel", 50, 310, 551, 75, false, true, 11, title},
        {"btn_sol", "QPushButton", 100, 400, 75, 28, true, false, 9, ""},
        {"btn_check", "QPushButton", 242, 399, 168, 31, false, true, 11,
         "QPushButton{border-style:none;background:rgb(2,146,95);}QPushButton{Color:rgb(255,255,255)}"
         "QPushButton:hover{background:rgb(4,164,107)}QPushButton:pressed{background:rgb(4,164,107)}"
         "QPushButton:disabled{background:rgb(34,78,62);color:rgb(140,150,145)}"},
        {"lbl_support", "QLabel", 436, 404, 131, 21, true, true, 10, ""},
        {"lbl_bd", "QLabel", 0, 0, 642, 47, false, false, 9, "QLabel{background:rgb(61,61,61);}"},
        {"lbl_title", "QLabel", 6, 11, 174, 25, false, false, 9,
         "QLabel{background-color:transparent;background-image: url(:/Title.png) 0 0 0 0;}"},
        {"closeBtn", "QPushButton", 605, 0, 40, 47, false, false, 18,
         "QPushButton{border-style:none;background:rgb(61,61,61);color:rgb(255,255,255);font:18pt;}"
         "QPushButton:hover{background: rgb(2,146,95);font:20pt;}"
         "QPushButton:pressed{background: rgb(2,146,95);font:20pt;}"},
        {"widget", "QWidget", 0, 0, 652, 472, false, false, 9, ""},
    };
    // ownFamily false leaves the family empty, so widgetTree skips the family check for that
    // widget.
    for (const auto &r : rows) {
        QString family = r.ownFamily ? yahei : QString();
        // closeBtn is the single exception: its family is checked even though its flag is false.
        if (QLatin1String(r.name) == QLatin1String("closeBtn"))
            family = QStringLiteral("Aharoni");
        QTest::newRow(r.name) << r.name << r.cls << QRect(r.x, r.y, r.w, r.h) << r.hidden << family << r.points
                              << QString::fromUtf8(r.sheet);
    }
}

// Looks the widget up among the frame's direct children only, so a widget nested deeper would be
// reported as missing.
void FormTest::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(bool, hidden);
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(QString, styleSheet);

    // Chinese texts fit their labels, so every font is the form's own.
    QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
    NewMainWindow window;
    window.show();
    auto *frame = window.findChild<QFrame *>(QStringLiteral("frame"));
    QVERIFY(frame);
    QWidget *w = frame->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY2(w, qPrintable(name));
    // Compares the exact class from the meta-object, so a subclass of QLabel would not match
    // "QLabel".
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->geometry(), geometry);
    // isHidden reflects only an explicit hide() on the widget itself, independent of whether the
    // window is shown.
    QCOMPARE(w->isHidden(), hidden);

    const QFont font = w->font();
    if (!family.isEmpty())
        QCOMPARE(font.family(), family);
    // closeBtn expects 18 points, the same size its style sheet sets with font:18pt.
    QCOMPARE(font.pointSize(), points);
    // Every font of the form is upright and of normal weight.
    QCOMPARE(font.weight(), int(QFont::Normal));
    QVERIFY(!font.italic() && !font.bold() && !font.underline());
    // An exact string comparison, so any change in spacing or rule order in a sheet fails this
    // row.
    QCOMPARE(w->styleSheet(), styleSheet);
}

// One row per widget, colour group and role. Group and role are stored as plain ints and cast back
// in palettes.
void FormTest::palettes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");

    // The two oranges differ only in blue, by one: lbl_frame expects (255, 153, 0), lbl_sys and
    // lbl_network expect (255, 153, 1).
    const QColor orange1(255, 153, 1), orange(255, 153, 0), grey(120, 120, 120);
    const QPalette::ColorGroup shown[] = {QPalette::Active, QPalette::Inactive};
    // Matched with shown by index, giving row tags such as "lbl_sys active".
    const char *shownTags[] = {"active", "inactive"};
    // The state texts: orange while shown, grey when disabled.
    for (const char *label : {"lbl_sys", "lbl_network", "lbl_frame"}) {
        const QColor text = QLatin1String(label) == QLatin1String("lbl_frame") ? orange : orange1;
        // Active and Inactive are both checked against the same shown colour.
        for (int g = 0; g < 2; ++g)
            QTest::addRow("%s %s", label, shownTags[g]) << label << int(shown[g]) << int(QPalette::WindowText) << text;
        QTest::addRow("%s disabled", label) << label << int(QPalette::Disabled) << int(QPalette::WindowText) << grey;
    }

    // The support link keeps the designer's whole palette.
    const struct {
        QPalette::ColorRole role;
        const char *name;
        QColor shown, disabled;
    } support[] = {
        {QPalette::WindowText, "WindowText", QColor(255, 153, 0), QColor(42, 42, 127)},
        {QPalette::Button, "Button", QColor(85, 85, 255), QColor(85, 85, 255)},
        {QPalette::Window, "Window", QColor(85, 85, 255), QColor(85, 85, 255)},
        {QPalette::Light, "Light", QColor(213, 213, 255), QColor(213, 213, 255)},
        {QPalette::Midlight, "Midlight", QColor(149, 149, 255), QColor(149, 149, 255)},
        {QPalette::Dark, "Dark", QColor(42, 42, 127), QColor(42, 42, 127)},
        {QPalette::Mid, "Mid", QColor(56, 56, 170), QColor(56, 56, 170)},
        {QPalette::Text, "Text", Qt::black, QColor(42, 42, 127)},
        {QPalette::ButtonText, "ButtonText", Qt::black, QColor(42, 42, 127)},
        {QPalette::Shadow, "Shadow", Qt::black, Qt::black},
        {QPalette::ToolTipText, "ToolTipText", Qt::black, Qt::black},
        {QPalette::BrightText, "BrightText", Qt::white, Qt::white},
        {QPalette::Base, "Base", Qt::white, QColor(85, 85, 255)},
        {QPalette::AlternateBase, "AlternateBase", QColor(170, 170, 255), QColor(85, 85, 255)},
        {QPalette::ToolTipBase, "ToolTipBase", QColor(255, 255, 220), QColor(255, 255, 220)},
        {QPalette::PlaceholderText, "PlaceholderText", QColor(0, 0, 0, 128), QColor(0, 0, 0, 128)},
    };
    // 16 roles with 3 groups each give 48 rows for lbl_support, plus 9 rows for the three state
    // labels.
    for (const auto &r : support) {
        for (int g = 0; g < 2; ++g)
            QTest::addRow("lbl_support %s %s", r.name, shownTags[g])
                << "lbl_support" << int(shown[g]) << int(r.role) << r.shown;
        QTest::addRow("lbl_support %s disabled", r.name)
            << "lbl_support" << int(QPalette::Disabled) << int(r.role) << r.disabled;
    }
}

// The window is never shown here: only the palette object is read, and nothing is rendered.
void FormTest::palettes()
{
    QFETCH(QString, name);
    QFETCH(int, group);
    QFETCH(int, role);
    QFETCH(QColor, colour);

    NewMainWindow window;
    // Unlike widgetTree, findChild here searches the whole tree under the window.
    auto *label = window.findChild<QLabel *>(name);
    QVERIFY(label);
    // QColor equality includes alpha, which matters for PlaceholderText with its alpha of 128.
    QCOMPARE(label->palette().color(QPalette::ColorGroup(group), QPalette::ColorRole(role)), colour);
}

// QObject::children keeps sibling widgets in stacking order, since raise() and lower() reorder
// that list. Reading it therefore gives the painting order from bottom to top.
void FormTest::stackingOrder()
{
    NewMainWindow window;
    auto *frame = window.findChild<QFrame *>(QStringLiteral("frame"));
    QVERIFY(frame);
    QStringList order;
    // Filters out non-widget children so that only the 24 widgets are compared.
    for (QObject *child : frame->children())
        if (child->isWidgetType())
            order << child->objectName();
    // Bottom to top: the title image and the close button lie above the band.
    QCOMPARE(order, QStringList({"widget", "btn_check", "label_10", "label_5", "lbl_rt_network", "label_8",
                                 "label_6", "label_11", "lbl_frame", "label_7", "lbl_network", "lbl_sys",
                                 "lbl_rt_sys", "lbl_rt_frame", "btn_sol", "label_txt_sys", "lbl_bd", "label_9",
                                 "label_3", "lbl_title", "closeBtn", "lbl_support", "label_txt_network",
                                 "label_txt_frame"}));
}

void FormTest::windowProperties()
{
    NewMainWindow window;

    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    // The frame sits at (5, 5) with size 645 × 465, so it ends at 650 × 470. That leaves 5 pixels
    // of margin on the left and top and 2 on the right and bottom for the shadow.
    QCOMPARE(window.size(), QSize(652, 472));
    // Frameless and translucent together let the corners stay transparent, as shapeAndScreenshot
    // checks.
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.contextMenuPolicy(), Qt::CustomContextMenu); // no menu: nothing handles the request
    QCOMPARE(window.palette().color(QPalette::Active, QPalette::Window), QColor(45, 45, 45));
    QCOMPARE(window.palette().color(QPalette::Disabled, QPalette::Window), QColor(45, 45, 45));
    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralwidget"));

    auto *frame = window.findChild<QFrame *>(QStringLiteral("frame"));
    QVERIFY(frame);
    QCOMPARE(frame->geometry(), QRect(5, 5, 645, 465));
    // qobject_cast gives null if the frame carries any other kind of effect, and the QVERIFY then
    // fails.
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(frame->graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->offset(), QPointF(0, 0));
    QCOMPARE(shadow->blurRadius(), 10.0);
    QCOMPARE(shadow->color(), QColor(4, 255, 107));

    auto *closeBtn = window.findChild<QPushButton *>(QStringLiteral("closeBtn"));
    // All three conditions are checked at once, so a failure here does not say which one was
    // false.
    QVERIFY(closeBtn && closeBtn->isDefault() && closeBtn->isCheckable());

    // The constructor sets the process-wide working folder from the system drive.
    QCOMPARE(workingFolder(), drive.path() + QLatin1Char('/'));
}

// Labels are read through fittedText rather than QLabel::text, and buttons through text(). A
// missing widget yields "<missing name>", so the failed comparison names it.
void FormTest::texts()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, heading);
    QFETCH(QString, check);
    QFETCH(QString, waiting);
    QFETCH(QString, support);
    QFETCH(QString, notice);

    QLocale::setDefault(QLocale(locale));
    NewMainWindow window;
    auto text = [&](const char *name) {
        auto *label = window.findChild<QLabel *>(QLatin1String(name));
        if (label)
            return fittedText(label);
        auto *button = window.findChild<QPushButton *>(QLatin1String(name));
        return button ? button->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    };
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(text("label_6"), heading);
    QCOMPARE(text("btn_check"), check);
    QCOMPARE(text("lbl_sys"), waiting);
    QCOMPARE(text("lbl_network"), waiting);
    QCOMPARE(text("lbl_frame"), waiting);
    QCOMPARE(text("lbl_support"), support);
    QCOMPARE(text("label_11"), notice);
    QCOMPARE(text("closeBtn"), QStringLiteral("×"));
    // Both the network detail and the row 1 result icon start with no text.
    QCOMPARE(text("label_txt_network"), QString());
    QCOMPARE(text("lbl_rt_sys"), QString());
}

void FormTest::shapeAndScreenshot()
{
    QFETCH(QString, locale);
    QLocale::setDefault(QLocale(locale));
    NewMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Converted to ARGB32 so that qAlpha reads the real transparency at the corners and in the
    // shadow.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), QSize(652, 472));

    const QString dir = QStringLiteral(ORLEN_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    // One file per language, for example window-EN.png.
    const QString file = dir + QStringLiteral("/window-%1.png").arg(QLatin1String(QTest::currentDataTag()));
    QVERIFY(shot.save(file));

    // Corners: transparent but for the faint end of the shadow.
    for (const QPoint &p : {QPoint(0, 0), QPoint(651, 0), QPoint(0, 471), QPoint(651, 471)})
        QVERIFY2(qAlpha(pixel(shot, p.x(), p.y())) < 16, qPrintable(QString::number(qAlpha(pixel(shot, p.x(), p.y())))));
    // The panel: opaque dark grey from (5, 5) for 645 × 465 (away from labels).
    for (const QPoint &p : {QPoint(20, 100), QPoint(600, 440), QPoint(10, 460), QPoint(640, 300)})
        QCOMPARE(QColor(pixel(shot, p.x(), p.y())), QColor(45, 45, 45));
    // The title band above it.
    QCOMPARE(QColor(pixel(shot, 300, 20)), QColor(61, 61, 61));
    // Around the panel only the green shadow: partly transparent and green.
    for (const QPoint &p : {QPoint(3, 200), QPoint(325, 3), QPoint(650, 200), QPoint(325, 470)}) {
        // Sample points lie just outside the frame, for example x = 650, one pixel past its right
        // edge at 5 + 645 − 1 = 649, and y = 470, past the bottom edge at 469.
        const QRgb c = pixel(shot, p.x(), p.y());
        QVERIFY2(qAlpha(c) > 0 && qAlpha(c) < 255, qPrintable(QString::number(qAlpha(c))));
        // Green must exceed red by more than 40 and also exceed blue, matching the (4, 255, 107)
        // shadow colour through partial transparency.
        QVERIFY2(qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c), qPrintable(QColor(c).name()));
    }

    // The three states as they reach the screen: colours and icons drawn.
    window.errCode = QStringLiteral("2.1");
    // As the checks below expect: state 1 passed, 0 failed, -1 in progress. The third argument is
    // the row.
    emit window.updateUI(1, QString(), 1, QString());
    // The flow hands over texts already translated, as here.
    auto tr = [](const char *source) { return QCoreApplication::translate("NewMainWindow", source); };
    emit window.updateUI(0, tr("手动处理！"), 2, tr("网络检测不通过！"));
    emit window.updateUI(-1, tr("正在检测！"), 3, tr("正在解压：") + QStringLiteral("42.7%"));
    const QImage states = window.grab().toImage();
    QVERIFY(states.save(dir + QStringLiteral("/window-%1-states.png").arg(QLatin1String(QTest::currentDataTag()))));
    // The predicates test ranges rather than exact values, so antialiased or blended pixels of an
    // icon or text still count.
    auto green = [](const QColor &c) { return c.green() > 180 && c.red() < 60 && c.blue() < 140; };
    auto red = [](const QColor &c) { return c.red() > 200 && c.green() < 130 && c.blue() < 60; };
    // The rectangles repeat the widget geometry from widgetTree in frame coordinates; anyPixel
    // adds the 5-pixel frame offset.
    QVERIFY(anyPixel(states, QRect(480, 150, 101, 16), green)); // "passed" text
    QVERIFY(anyPixel(states, QRect(590, 151, 18, 18), green));  // tick
    QVERIFY(anyPixel(states, QRect(480, 205, 100, 16), red));   // "failed" text
    QVERIFY(anyPixel(states, QRect(590, 207, 18, 18), [](const QColor &c) {
        return c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 60; })); // orange ring
    QVERIFY(anyPixel(states, QRect(590, 261, 18, 18), green));  // turning arrows
    // lbl_support starts hidden, so finding its orange text here means the failure state showed
    // it.
    QVERIFY(anyPixel(states, QRect(436, 404, 131, 21), [](const QColor &c) {
        return c.red() > 200 && c.green() > 120 && c.blue() < 60; })); // support link shown
}

void FormTest::checkButtonLooksDisabled()
{
    NewMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *button = window.findChild<QPushButton *>(QStringLiteral("btn_check"));
    QVERIFY(button);
    const QRect inFrame = button->geometry();
    // Its background at a corner, and whether any pixel has the white text.
    auto look = [&] {
        const QImage shot = window.grab().toImage();
        // Samples 2 pixels inside the button's top-left corner, plus the frame offset: the button
        // at (242, 399) is read at window pixel (249, 406).
        const QColor background(shot.pixel(inFrame.left() + 5 + 2, inFrame.top() + 5 + 2));
        // A pixel above 240 in all three channels counts as the white text. The disabled text
        // colour (140, 150, 145) never passes.
        const bool whiteText = anyPixel(shot, inFrame, [](const QColor &c) {
            return c.red() > 240 && c.green() > 240 && c.blue() > 240; });
        return std::make_pair(background, whiteText);
    };

    const auto enabled = look();
    QCOMPARE(enabled.first, QColor(2, 146, 95));
    QVERIFY(enabled.second);

    // A run in progress, and after a failure with code 3.0.
    button->setEnabled(false);
    const auto disabled = look();
    // Colour from the sheet's QPushButton:disabled rule.
    QCOMPARE(disabled.first, QColor(34, 78, 62));
    QVERIFY(!disabled.second);

    button->setEnabled(true);
    // Re-enabling must restore the normal background, not leave the disabled one behind.
    QCOMPARE(look().first, QColor(2, 146, 95));
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 1 for each Paint event and 0 for any other event.
        paints += event->type() == QEvent::Paint;
        // Returning false lets every event, paints included, reach the label as usual, so counting
        // changes nothing.
        return false;
    }
};

// Rows as a run leaves them: every state, a percentage, the support link.
void showSomeStates(NewMainWindow &window)
{
    // The same three updates as in shapeAndScreenshot, with short untranslated strings.
    window.errCode = QStringLiteral("2.1");
    emit window.updateUI(1, QString(), 1, QString());
    emit window.updateUI(0, QStringLiteral("x"), 2, QStringLiteral("y"));
    emit window.updateUI(-1, QStringLiteral("z"), 3, QStringLiteral("42.7%"));
}

} // namespace

// Grabs the window as it draws itself, then installs a plain QGraphicsDropShadowEffect with the
// parameters windowProperties reads and grabs again. The two grabs must match pixel for pixel.
void FormTest::shadowAsThePlainEffect()
{
    // The window's shadow, cast once at the first paint, is the plain
    // effect's pixel for pixel, also after the rows changed.
    QFETCH(QString, locale);
    QLocale::setDefault(QLocale(locale));
    NewMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Gives the first paint time to happen before the rows change.
    QTest::qWait(20);
    showSomeStates(window);
    const QImage ours = window.grab().toImage();

    auto *frame = window.findChild<QFrame *>(QStringLiteral("frame"));
    auto *plain = new QGraphicsDropShadowEffect(&window);
    plain->setOffset(0, 0);
    plain->setColor(QColor(4, 255, 107));
    plain->setBlurRadius(10);
    // QWidget::setGraphicsEffect deletes the effect installed before it, so the reference grab
    // uses only the plain one.
    frame->setGraphicsEffect(plain);
    const QImage reference = window.grab().toImage();

    // A different size or format would make the pixel-by-pixel comparison below meaningless, so
    // both are checked first.
    QCOMPARE(ours.size(), reference.size());
    QCOMPARE(ours.format(), reference.format());
    // Counts every differing pixel instead of stopping at the first one, so a failure reports how
    // many pixels differ.
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            differing += ours.pixel(x, y) != reference.pixel(x, y);
    QCOMPARE(differing, 0);
}

void FormTest::changeRepaintsOnlyItself()
{
    // A new percentage repaints the detail text, not the whole panel: the
    // heading and the notice, far from it, get no paint event.
    NewMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window)); // no repaint for becoming active later
    // Row 3 first switches to the running state here, before the counters are installed, so that
    // change's repaints are not counted.
    emit window.updateUI(-1, QStringLiteral("Detecting!"), 3, QStringLiteral("Decompressing:0.0%"));
    QTest::qWait(50);

    // far counts paints for the heading and the notice together; row3 counts paints for the detail
    // label that changes.
    PaintCounter far, row3;
    for (const char *name : {"label_6", "label_11"})
        window.findChild<QLabel *>(QLatin1String(name))->installEventFilter(&far);
    window.findChild<QLabel *>(QStringLiteral("label_txt_frame"))->installEventFilter(&row3);
    // Each pass sets a new percentage: permille 3 gives 3 / 10.0 = 0.3, formatted to one decimal
    // as "Decompressing:0.3%". Each text differs from the one before.
    for (int permille = 1; permille <= 5; ++permille) {
        emit window.updateUI(-1, QStringLiteral("Detecting!"), 3,
                             QStringLiteral("Decompressing:%1%").arg(permille / 10.0, 0, 'f', 1));
        // Lets the resulting paint events be delivered before the next update.
        QTest::qWait(20);
    }
    QVERIFY(row3.paints > 0);
    QCOMPARE(far.paints, 0);
}

// Creates the application object and runs every private slot of FormTest in order, with the init
// and initTestCase hooks around them.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
