// Texts in labels of fixed size: where lines break, the fitting of one label,
// columns sharing one size and taking room, and every text of the window in
// every language, measured against its label.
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

#include <map>

Q_DECLARE_METATYPE(TextBreaks)

namespace {

const QChar ellipsis(0x2026);

int smallestPixels(const QFont &font)
{
    QFont smallest = font;
    smallest.setPointSize(9);
    return QFontInfo(smallest).pixelSize();
}

// What the label shows, measured here: whole (or cut with "…" and whole in
// the tooltip) in at most two lines that each fit its width, together its
// height, at 9 pt or more. Empty when all is well.
QString checkShown(const QLabel *label, const QString &whole, bool mayBeShortened = false)
{
    const QString where = label->objectName() + QStringLiteral(": ") + whole;
    const QFontMetrics metrics(label->font());
    const QRect area = label->contentsRect();
    if (QFontInfo(label->font()).pixelSize() < smallestPixels(label->font()))
        return QStringLiteral("below 9 pt: ") + where;
    const QString shown = label->text();
    if (label->wordWrap()) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap, shown);
        if (needed.width() > area.width() || needed.height() > area.height())
            return QStringLiteral("does not fit: ") + where;
    } else {
        const QStringList lines = shown.split(QLatin1Char('\n'));
        if (lines.size() > 2)
            return QStringLiteral("more than two lines: ") + where;
        for (const QString &line : lines)
            if (metrics.horizontalAdvance(line) > area.width())
                return QStringLiteral("too wide: ") + where + QStringLiteral(" line ") + line;
        if (lines.size() > 1
            && metrics.boundingRect(QRect(0, 0, 100000, 100000), 0, shown).height() > area.height())
            return QStringLiteral("too high: ") + where;
    }
    // Lines break at a space (gone) or between Japanese phrases (nothing gone).
    const QString joined = QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString close = QString(shown).remove(QLatin1Char('\n'));
    if (joined == whole || close == whole)
        return label->toolTip().isEmpty() ? QString() : QStringLiteral("tooltip on a whole text: ") + where;
    if (!mayBeShortened)
        return QStringLiteral("not whole: ") + where + QStringLiteral(" shown as ") + shown;
    const QString start = QString(close).chopped(1).trimmed();
    if (!close.endsWith(ellipsis) || !QString(whole).remove(QLatin1Char(' ')).startsWith(QString(start).remove(QLatin1Char(' '))))
        return QStringLiteral("cut without a mark: ") + where + QStringLiteral(" shown as ") + shown;
    if (label->toolTip() != whole)
        return QStringLiteral("shortened without the whole text as tooltip: ") + where;
    return QString();
}

// A label may widen (not past its row's outer edges, checked by overlap) and
// grow in height around its centre line inside its row's band; it overlaps
// no other widget.
QString checkPlace(const QLabel *label, const QRect &form, int bandTop, int bandBottom)
{
    const QRect now = label->geometry();
    const QString where = label->objectName() + QStringLiteral(": ") + label->text();
    if (now.top() + now.bottom() != form.top() + form.bottom())
        return QStringLiteral("off its centre line: ") + where;
    if (now.top() < bandTop || now.bottom() > bandBottom)
        return QStringLiteral("grown out of its row: ") + where;
    for (const QWidget *other : label->parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The backdrop lies under the whole panel; the solution button is never shown.
        const QString name = other->objectName();
        if (other != label && name != QLatin1String("widget") && name != QLatin1String("btn_sol")
            && other->geometry().intersects(now))
            return QStringLiteral("overlaps ") + name + QStringLiteral(": ") + where;
    }
    return QString();
}

// The rows' labels as the form places them, each row's band: from halfway to
// the row above (the heading's bottom, 130, for the first) to halfway to the
// row below (the notice's top, 310, for the last).
const struct RowLabel {
    const char *name;
    int row;
    int column; // 0 title, 1 detail, 2 state
    QRect form;
} rowLabels[] = {
    {"label_3", 0, 0, {100, 150, 130, 16}},   {"label_txt_sys", 0, 1, {250, 150, 210, 16}},
    {"lbl_sys", 0, 2, {480, 150, 101, 16}},   {"label_7", 1, 0, {100, 205, 130, 16}},
    {"label_txt_network", 1, 1, {250, 207, 210, 16}}, {"lbl_network", 1, 2, {480, 205, 100, 16}},
    {"label_8", 2, 0, {100, 260, 130, 16}},   {"label_txt_frame", 2, 1, {250, 261, 210, 16}},
    {"lbl_frame", 2, 2, {480, 260, 100, 16}},
};
const int bands[3][2] = {{131, 185}, {186, 240}, {241, 309}};

// What the run shows on each row, as the steps send it: the states (besides
// waiting, running and passed, each row's own failures) and the details with
// the longest endings the steps append.
const char *rowFailures[3][2] = {{"系统不支持！", "缓存错误"}, {"手动处理！", nullptr}, {"检测结束！", nullptr}};
const struct {
    int row;
    const char *source;
    const char *suffix;
} detailTexts[] = {
    {1, "正在测试", ORLEN_IMAGE_HOST},  {1, "正在测试", ORLEN_API_HOST},  {1, "网络检测不通过！", ""},
    {2, "正在检测.net环境！", ""},       {2, "请升级系统！", ""},           {2, "正在安装系统补丁！", ""},
    {2, "务必重启电脑！", ""},           {2, "当前.net版本：", "4520"},     {2, ".net安装失败!", ""},
    {2, "检测仿真环境!", ""},            {2, "仿真环境检测失败!", ""},      {2, "正在安装.net框架", ""},
    {2, "正在解压：", "100.0%"},         {2, "正在解压：", "0.0%"},
};

} // namespace

class LabelFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void lineBreaks_data();
    void lineBreaks();
    void fitting_data();
    void fitting();
    void laterTextStartsFromTheLabelsLook();
    void columnsShareOneSize();
    void shortLabelTakesRoomItsRowLeaves();

    void languages_data();
    void windowTexts_data() { languages_data(); }
    void windowTexts();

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

void LabelFitTest::lineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widest"); // the width allowed: this text's (or the widest line's)
    QTest::addColumn<TextBreaks>("breaks");
    QTest::addColumn<QStringList>("lines"); // empty: does not fit in two lines

    const auto P = TextBreaks::Phrases;
    const auto W = TextBreaks::Words;
    QTest::newRow("one line") << "Test passed!" << "Test passed!" << P << QStringList{"Test passed!"};
    QTest::newRow("at a space, dropped") << "Detecting the local system environment" << "Detecting the local"
                                          << P << QStringList{"Detecting the local", "system environment"};
    QTest::newRow("not at a hyphen") << "Support 64-bit system" << "Support 64-"
                                     << P << QStringList();
    QTest::newRow("a word wider than the width") << "Decompressing:100.0%" << "Decompressing"
                                                 << P << QStringList();
    QTest::newRow("three lines needed") << "one two three" << "three" << P << QStringList();
    QTest::newRow("after a particle") << "ネットワーク動作環境を検出する" << "ネットワーク動作環境を"
                                      << P << QStringList{"ネットワーク動作環境を", "検出する"};
    QTest::newRow("a phrase stays whole") << "システムはサポートされていません！" << "サポートされていません"
                                          << P << QStringList();
    QTest::newRow("the mark stays with its phrase")
        << "必ずコンピューターを再起動してください！" << "必ずコンピューターを"
        << P << QStringList{"必ずコンピューターを", "再起動してください！"};
    QTest::newRow("after full-width punctuation") << "解凍：100.0%" << "解凍："
                                                  << P << QStringList{"解凍：", "100.0%"};
    QTest::newRow("before Latin after kana") << "テスト中" ORLEN_IMAGE_HOST << ORLEN_IMAGE_HOST
                                             << P << QStringList{"テスト中", ORLEN_IMAGE_HOST};
    QTest::newRow("Chinese is never broken") << "检测本地系统环境" << "检测本地系统"
                                             << P << QStringList();
    QTest::newRow("a compound only between its words") << "ローカルシステム環境の検出" << "ローカルシステム"
                                                       << P << QStringList();
    QTest::newRow("between words where asked") << "ローカルシステム環境の検出" << "ローカルシステム"
                                               << W << QStringList{"ローカルシステム", "環境の検出"};
}

void LabelFitTest::lineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QString, widest);
    QFETCH(TextBreaks, breaks);
    QFETCH(QStringList, lines);

    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(widest);
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    QCOMPARE(textLines(text, metrics, width, 2, breaks), lines);
    if (!lines.isEmpty() && lines.size() > 1) // one pixel less: the first line no longer fits
        QVERIFY(textLines(text, metrics, width - 1, 2, breaks) != lines);
}

void LabelFitTest::fitting_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("ownWrap");
    QTest::addColumn<int>("growth"); // room above and below
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("smaller");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("shortened");

    const QString sentence = QStringLiteral("Detecting the local system environment");
    QTest::newRow("fits as it is") << QSize(300, 16) << 10 << false << 0 << sentence << false << 1 << false;
    QTest::newRow("smaller on one line") << QSize(300, 16) << 14 << false << 0 << sentence << true << 1 << false;
    QTest::newRow("two lines at its own size") << QSize(180, 16) << 10 << false << 20 << sentence << false << 2
                                               << false;
    QTest::newRow("two lines, smaller") << QSize(150, 16) << 12 << false << 20 << sentence << true << 2 << false;
    QTest::newRow("no room: shortened") << QSize(130, 16) << 10 << false << 0 << sentence << true << 1 << true;
    QTest::newRow("wrapping label, fits") << QSize(200, 60) << 11 << true << 0 << sentence << false << 0 << false;
    QTest::newRow("wrapping label, shortened")
        << QSize(120, 24) << 11 << true << 0 << sentence + sentence + sentence << true << 0 << true;
    QTest::newRow("empty text") << QSize(10, 10) << 10 << false << 0 << QString() << false << 1 << false;
}

void LabelFitTest::fitting()
{
    QFETCH(QSize, size);
    QFETCH(int, points);
    QFETCH(bool, ownWrap);
    QFETCH(int, growth);
    QFETCH(QString, text);
    QFETCH(bool, smaller);
    QFETCH(int, lines);
    QFETCH(bool, shortened);

    QWidget parent;
    QLabel label(&parent);
    const QRect form(QPoint(10, 100), size);
    label.setGeometry(form);
    QFont own = label.font();
    own.setPointSize(points);
    label.setFont(own);
    label.setWordWrap(ownWrap);
    if (growth > 0)
        setTextRoom(&label, form.top() - growth, form.bottom() + growth);

    setFittedText(&label, text);

    const QString problem = checkShown(&label, text, shortened);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const int pixels = QFontInfo(label.font()).pixelSize();
    QCOMPARE(pixels < QFontInfo(own).pixelSize(), smaller);
    QCOMPARE(label.toolTip() == text && !text.isEmpty(), shortened);
    QCOMPARE(label.wordWrap(), ownWrap);
    if (!ownWrap)
        QCOMPARE(label.text().count(QLatin1Char('\n')) + 1, lines);
    if (shortened) // only as a last resort: at the smallest size
        QCOMPARE(pixels, smallestPixels(own));
    if (smaller && !shortened) {
        // The largest size that fits: one pixel more does not, in two lines in its room.
        QFont larger = label.font();
        larger.setPixelSize(pixels + 1);
        const QStringList more = textLines(text, QFontMetrics(larger), size.width(), 2);
        QVERIFY(more.isEmpty()
                || QFontMetrics(larger).boundingRect(QRect(0, 0, 100000, 100000), 0, more.join('\n')).height()
                       > size.height() + 2 * growth);
    }
    // Taller only for more lines, around its centre line, inside its room.
    const QString place = checkPlace(&label, form, form.top() - growth, form.bottom() + growth);
    QVERIFY2(place.isEmpty(), qPrintable(place));
    QCOMPARE(label.height() > form.height(), lines > 1);
}

void LabelFitTest::laterTextStartsFromTheLabelsLook()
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
    QCOMPARE(label.toolTip(), QString());

    // Grown for two lines, then back to the form's geometry.
    setTextRoom(&label, 100, 200);
    setFittedText(&label, longText);
    QCOMPARE(fittedText(&label), longText);
    QVERIFY(label.text().contains('\n'));
    QVERIFY(label.height() > form.height());
    setFittedText(&label, QStringLiteral("Test passed!"));
    QCOMPARE(label.geometry(), form);
    QCOMPARE(label.font(), own);

    // A tooltip of someone else's stays; a text set another way is the label's.
    label.setToolTip(QStringLiteral("mine"));
    setFittedText(&label, QStringLiteral("ok"));
    QCOMPARE(label.toolTip(), QStringLiteral("mine"));
    label.setText(QStringLiteral("set directly"));
    QCOMPARE(fittedText(&label), QStringLiteral("set directly"));
}

void LabelFitTest::columnsShareOneSize()
{
    // Two rows of one column: the long text in the lower row sets the size of
    // both (two pixels below their own, as wide as the labels are made), and
    // the upper row's other texts are drawn at it too.
    QWidget parent;
    QLabel upper(&parent), lower(&parent);
    QFont own = upper.font();
    own.setPointSize(14);
    const int ownPixels = QFontInfo(own).pixelSize();
    const QString longText = QStringLiteral("A text that needs a smaller size");
    QFont fitting = own;
    fitting.setPixelSize(ownPixels - 2);
    const int width = QFontMetrics(fitting).horizontalAdvance(longText);
    upper.setGeometry(10, 10, width, 16);
    lower.setGeometry(10, 60, width, 16);
    upper.setFont(own);
    lower.setFont(own);
    upper.setText(QStringLiteral("Short"));
    lower.setText(longText);
    fitColumns({{LabelTexts{&upper, {"Short", "Test passed!"}}, LabelTexts{&lower, {longText}}}});

    QCOMPARE(QFontInfo(lower.font()).pixelSize(), ownPixels - 2);
    QCOMPARE(QFontInfo(upper.font()).pixelSize(), ownPixels - 2);
    setFittedText(&upper, QStringLiteral("Test passed!"));
    QCOMPARE(QFontInfo(upper.font()).pixelSize(), ownPixels - 2);
    for (const QLabel *label : {&upper, &lower}) {
        const QString problem = checkShown(label, fittedText(label));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(label->text().count('\n'), 0); // no room to grow: one line
    }
}

void LabelFitTest::shortLabelTakesRoomItsRowLeaves()
{
    // Two rows of three columns at 9 pt (no smaller size to go to). In the
    // first, the title is too long for its label even in two lines; the
    // detail beside it needs little: the border moves, the gap stays. The
    // second row needs nothing and keeps the form.
    QWidget parent;
    QFont own = parent.font();
    own.setPointSize(9);
    const QFontMetrics metrics(own);
    const QString title = QStringLiteral("Somewhat longish wording here");
    const int titleNeeds = metrics.horizontalAdvance(QStringLiteral("Somewhat longish"));
    QLabel labels[2][3];
    const int x[3] = {100, titleNeeds - 20 + 120, titleNeeds - 20 + 340};
    const int w[3] = {titleNeeds - 20, 200, 100};
    QVector<TextColumn> columns(3);
    const QStringList texts[2][3] = {{{title}, {"ok"}, {"ok"}}, {{"Title"}, {"Detail"}, {"State"}}};
    for (int row = 0; row < 2; ++row) {
        for (int c = 0; c < 3; ++c) {
            QLabel &label = labels[row][c];
            label.setParent(&parent);
            label.setObjectName(QStringLiteral("r%1c%2").arg(row).arg(c));
            label.setFont(own);
            label.setGeometry(x[c], 20 + 60 * row, w[c], 16);
            label.setText(texts[row][c].front());
            setTextRoom(&label, 60 * row, 60 * row + 59);
            columns[c] << LabelTexts{&label, texts[row][c]};
        }
    }
    fitColumns(columns);

    QLabel &titleLabel = labels[0][0], &detail = labels[0][1];
    QCOMPARE(titleLabel.x(), 100);
    QCOMPARE(titleLabel.width(), titleNeeds);
    QCOMPARE(detail.geometry().left(), x[1] + 20);
    QCOMPARE(detail.geometry().right(), x[1] + w[1] - 1);
    QCOMPARE(labels[0][2].geometry(), QRect(x[2], labels[0][2].y(), w[2], labels[0][2].height()));
    for (int row = 0; row < 2; ++row) {
        for (int c = 0; c < 3; ++c) {
            const QLabel &label = labels[row][c];
            const QString problem = checkShown(&label, texts[row][c].front());
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            const QRect form(x[c], 20 + 60 * row, w[c], 16);
            const QString place = checkPlace(&label, form, 60 * row, 60 * row + 59);
            QVERIFY2(place.isEmpty(), qPrintable(place));
        }
    }
    // The row after, with room to spare, follows the moved border: the
    // columns stay straight.
    QCOMPARE(labels[1][0].geometry(), QRect(100, 80, titleNeeds, 16));
    QCOMPARE(labels[1][1].geometry(), QRect(x[1] + 20, 80, w[1] - 20, 16));
    QCOMPARE(labels[1][2].geometry(), QRect(x[2], 80, w[2], 16));

    // Too little room even from the gaps: shortened, the whole as tooltip,
    // the gaps narrowed to no less than 8 pixels.
    const QString endless = title + QStringLiteral(" and then far too much more to say about it");
    columns[0][0].texts = QStringList{endless};
    titleLabel.setText(endless);
    QString token;
    while (metrics.horizontalAdvance(token + QLatin1Char('x')) <= w[1] - 5)
        token += QLatin1Char('x');
    columns[1][0].texts = QStringList{token};
    fitColumns(columns);
    QCOMPARE(titleLabel.toolTip(), endless);
    const QString problem = checkShown(&titleLabel, endless, true);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(labels[0][1].geometry().left() - titleLabel.geometry().right() - 1 >= 8);
    QVERIFY(labels[0][2].geometry().left() - labels[0][1].geometry().right() - 1 >= 8);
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

void LabelFitTest::windowTexts()
{
    QFETCH(QString, locale);
    QFETCH(bool, asDesigned);

    QLocale::setDefault(QLocale(locale));
    NewMainWindow window;
    auto tr = [](const char *source) { return QCoreApplication::translate("NewMainWindow", source); };
    std::map<QString, int> sizeOf;   // label: the one size of all its texts
    std::map<int, int> columnSize;   // column: the one size of all its labels
    auto check = [&](const char *name, const QString &whole) {
        auto *label = window.findChild<QLabel *>(QLatin1String(name));
        if (!label)
            return QStringLiteral("missing ") + QLatin1String(name);
        QString problem = checkShown(label, whole);
        const RowLabel *r = nullptr;
        for (const RowLabel &candidate : rowLabels)
            if (QLatin1String(candidate.name) == QLatin1String(name))
                r = &candidate;
        if (problem.isEmpty() && r)
            problem = checkPlace(label, r->form, bands[r->row][0], bands[r->row][1]);
        if (!problem.isEmpty())
            return problem;
        const int pixels = QFontInfo(label->font()).pixelSize();
        if (sizeOf.emplace(QLatin1String(name), pixels).first->second != pixels)
            return QStringLiteral("another size for: ") + whole;
        if (r && columnSize.emplace(r->column, pixels).first->second != pixels)
            return QStringLiteral("another size in the column: ") + whole;
        if (asDesigned && (label->text() != whole || (r && label->geometry() != r->form)))
            return QStringLiteral("not as designed: ") + whole;
        return QString();
    };

    // The form's texts, each label at its own size in Chinese.
    const struct {
        const char *name, *source;
        int points;
    } form[] = {
        {"label_6", "正在检测安装先决条件", 20},   {"label_3", "检测本地系统环境", 10},
        {"label_7", "检测网络运行环境", 10},       {"label_8", "检测系统运行环境", 10},
        {"label_txt_sys", "支持64位系统：win7 win8 win10", 9},
        {"lbl_sys", "等待检测！", 11},             {"lbl_network", "等待检测！", 11},
        {"lbl_frame", "等待检测！", 11},           {"lbl_support", "技术支持", 10},
        {"label_11", "《Orlen》是\"Bexter\"研发,没有病毒,安装时如果遇到文件被阻止,请关闭安全防护软件重新安装或添加信任", 11},
    };
    for (const auto &f : form) {
        const QString problem = check(f.name, QCoreApplication::translate("MainWindow", f.source));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (asDesigned)
            QCOMPARE(window.findChild<QLabel *>(QLatin1String(f.name))->font().pointSize(), f.points);
    }

    // The states line up: at one left edge, or flush right at one right edge.
    const char *states[] = {"lbl_sys", "lbl_network", "lbl_frame"};
    QVector<const QLabel *> stateLabels;
    for (const char *name : states)
        stateLabels << window.findChild<QLabel *>(QLatin1String(name));
    const bool flushRight = stateLabels[0]->alignment() & Qt::AlignRight;
    for (const QLabel *label : stateLabels) {
        QCOMPARE(bool(label->alignment() & Qt::AlignRight), flushRight);
        if (flushRight)
            QVERIFY2(std::abs(label->geometry().right() - stateLabels[0]->geometry().right()) <= 2, label->objectName().toLatin1());
        else
            QCOMPARE(label->x(), stateLabels[0]->x());
    }
    QVERIFY(!asDesigned || !flushRight);

    // What the run shows on each row, one after another.
    const char *details[] = {nullptr, "label_txt_network", "label_txt_frame"};
    for (int row = 0; row < 3; ++row) {
        QStringList texts{tr("正在检测！")};
        for (const char *failure : rowFailures[row])
            if (failure)
                texts << tr(failure);
        for (const QString &text : texts) {
            emit window.updateUI(-1, text, row + 1, QString());
            const QString problem = check(states[row], text);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        emit window.updateUI(1, QString(), row + 1, QString());
        const QString problem = check(states[row], QObject::tr("检测通过！"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    for (const auto &d : detailTexts) {
        const QString whole = tr(d.source) + QLatin1String(d.suffix);
        emit window.updateUI(-1, tr("正在检测！"), d.row + 1, whole);
        const QString problem = check(details[d.row], whole);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The buttons' texts fit as they are, the check button's after a failure too.
    window.errCode = QStringLiteral("3.1");
    emit window.updateUI(0, QStringLiteral("x"), 3, QString());
    for (const char *name : {"btn_check", "btn_sol"}) {
        auto *button = window.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY(button);
        QVERIFY2(QFontMetrics(button->font()).horizontalAdvance(button->text()) < button->width(), name);
    }
}

QTEST_MAIN(LabelFitTest)
#include "tst_labelfit.moc"
