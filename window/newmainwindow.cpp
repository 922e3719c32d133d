// The window itself: construction, styling, language and the step display.
// The other members are defined in the rooms they belong to (see the header).
#include "window/newmainwindow.h"
#include "ui_mainwindow.h"
#include "window/labelfit.h"
#include "window/panelshadow.h"
#include "window/language.h"
#include "window/workingfolder.h"

#include "orlen_config.h"
#include "platform/platform.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMovie>
#include <QTextCodec>
#include <QTranslator>
#include <QUrl>

namespace {

const QColor passedColour(0, 255, 0);
const QColor failedColour(255, 85, 0);
const QColor runningColour(255, 153, 0);

void openSupportChat()
{
    // A missing browser or handler is not our business: the click is consumed anyway.
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://" ORLEN_SUPPORT_HOST "/msgrd?v=3&uin=" ORLEN_SUPPORT_UIN
                                                  "&site=" ORLEN_SUPPORT_SITE "&menu=yes"),
                                   QUrl::TolerantMode));
}

void openSolutionPage()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("https://" ORLEN_SOLUTION_HOST "/question/" ORLEN_SOLUTION_QUESTION
                                                  ".html"),
                                   QUrl::TolerantMode));
}

bool isNetworkFailure(const QString &errCode) { return errCode == QLatin1String("2.1"); }

// Every text a row can show, in the language installed: the form's, and what
// the steps hand to updateUI for it (with the longest endings they append).
QStringList stateTexts(int row, const QLabel *formState)
{
    const char *failures[3][2] = {{"系统不支持！", "缓存错误"}, {"手动处理！", nullptr}, {"检测结束！", nullptr}};
    QStringList texts{formState->text(), QObject::tr("检测通过！"), NewMainWindow::tr("正在检测！")};
    for (const char *source : failures[row])
        if (source)
            texts << NewMainWindow::tr(source);
    return texts;
}

QStringList detailTexts(int row)
{
    const auto tr = [](const char *source) { return NewMainWindow::tr(source); };
    if (row == 1)
        return {QString(), tr("正在测试") + QStringLiteral(ORLEN_IMAGE_HOST),
                tr("正在测试") + QStringLiteral(ORLEN_API_HOST), tr("网络检测不通过！")};
    QStringList texts{QString(), tr("当前.net版本：") + QStringLiteral("4520"),
                      tr("正在解压：") + QStringLiteral("100.0%")};
    for (const char *source : {"正在检测.net环境！", "请升级系统！", "正在安装系统补丁！", "务必重启电脑！",
                               ".net安装失败!", "检测仿真环境!", "仿真环境检测失败!", "正在安装.net框架"})
        texts << tr(source);
    return texts;
}

// The rows are 55 px apart, their labels 16 px high: a text that needs more
// lines may grow into its row's band, which reaches halfway to the next row
// (the heading above the first row, the notice below the last). Each column
// (titles, details, states) shows all its texts at one size.
void fitRows(Ui::MainWindow *ui)
{
    QLabel *const rows[3][3] = {{ui->label_3, ui->label_txt_sys, ui->lbl_sys},
                                {ui->label_7, ui->label_txt_network, ui->lbl_network},
                                {ui->label_8, ui->label_txt_frame, ui->lbl_frame}};
    const auto centreLine = [&](int row) { return rows[row][0]->y() + rows[row][0]->height() / 2; };
    const auto halfway = [&](int upper) { return (centreLine(upper) + centreLine(upper + 1) + 1) / 2; };
    for (int row = 0; row < 3; ++row) {
        const int top = row == 0 ? ui->label_6->geometry().bottom() + 1 : halfway(row - 1);
        const int bottom = row == 2 ? ui->label_11->y() - 1 : halfway(row) - 1;
        for (QLabel *label : rows[row])
            setTextRoom(label, top, bottom);
    }

    TextColumn titles, details, states;
    for (int row = 0; row < 3; ++row) {
        titles << LabelTexts{rows[row][0], {rows[row][0]->text()}};
        // Row 1 keeps the supported systems.
        details << LabelTexts{rows[row][1], row == 0 ? QStringList{rows[row][1]->text()} : detailTexts(row)};
        states << LabelTexts{rows[row][2], stateTexts(row, rows[row][2])};
    }
    fitColumns({titles, details, states});
}

} // namespace

NewMainWindow::NewMainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    // Widgets without a font size of their own get the one the system gives
    // them. Set on each: a widget with a style sheet keeps the size it had
    // when the sheet was applied.
    if (const int points = platform::defaultFontPointSize()) {
        for (QWidget *widget : ui->frame->findChildren<QWidget *>()) {
            if (widget->font().resolve() & QFont::SizeResolved)
                continue;
            QFont sized = widget->font();
            sized.setPointSize(points);
            widget->setFont(sized);
        }
    }

    ui->lbl_bd->installEventFilter(this);
    ui->lbl_support->installEventFilter(this);
    ui->lbl_network->installEventFilter(this);
    ui->widget->installEventFilter(this);

    // No parent: the translation stays installed for the life of the process.
    translator = new QTranslator;

    // The system's ANSI code page for every 8-bit conversion (the log file
    // among them). ICU-backed Qt builds have no codec of that name and keep
    // their default.
    if (QTextCodec *codec = QTextCodec::codecForName("system"))
        QTextCodec::setCodecForLocale(codec);

    const QLocale locale;
    sysLang = QLocale::languageToString(locale.language());
    // A file that does not load leaves the source texts on screen.
    translator->load(translationFileFor(locale));
    QCoreApplication::installTranslator(translator);
    ui->retranslateUi(this);
    // Translations differ in length, the labels do not.
    fitRows(ui);
    for (QLabel *label : {ui->label_6, ui->label_11, ui->lbl_support})
        fitColumns({{LabelTexts{label, {label->text()}}}});

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor(45, 45, 45));
    setPalette(windowPalette);

    ui->lbl_bd->setStyleSheet(QStringLiteral("QLabel{background:rgb(61,61,61);}"));
    ui->lbl_title->setStyleSheet(
        QStringLiteral("QLabel{background-color:transparent;background-image: url(:/Title.png) 0 0 0 0;}"));
    ui->closeBtn->setStyleSheet(QStringLiteral(
        "QPushButton{border-style:none;background:rgb(61,61,61);color:rgb(255,255,255);font:18pt;}"
        "QPushButton:hover{background: rgb(2,146,95);font:20pt;}"
        "QPushButton:pressed{background: rgb(2,146,95);font:20pt;}"));
    // Disabled (a run in progress, or nothing left to re-check) it is dimmed
    // into the panel, so it no longer invites a press.
    ui->btn_check->setStyleSheet(QStringLiteral(
        "QPushButton{border-style:none;background:rgb(2,146,95);}QPushButton{Color:rgb(255,255,255)}"
        "QPushButton:hover{background:rgb(4,164,107)}QPushButton:pressed{background:rgb(4,164,107)}"
        "QPushButton:disabled{background:rgb(34,78,62);color:rgb(140,150,145)}"));

    ui->btn_sol->hide();
    ui->lbl_support->hide();

    // The panel sits 5 pixels inside the window so the shadow has room.
    ui->frame->setStyleSheet(QStringLiteral("QFrame{background-color: rgb(45,45,45);border-radius:3px;}"));
    ui->frame->setGeometry(5, 5, ui->frame->width() - 5, ui->frame->height() - 5);

    auto *shadow = new PanelShadow(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(4, 255, 107));
    shadow->setBlurRadius(10);
    ui->frame->setGraphicsEffect(shadow);

    setWorkingFolder(QString::fromStdString(platform::systemDriveRoot()));

    setAttribute(Qt::WA_TranslucentBackground);

    connect(this, &NewMainWindow::getNetVersion, this, &NewMainWindow::onGetNetVersion);
    connect(this, &NewMainWindow::copyFileOver, this, &NewMainWindow::onCopyFileOver);
    connect(this, &NewMainWindow::updateUI, this, &NewMainWindow::onUpdateUI);
    connect(this, &NewMainWindow::accepData, this, &NewMainWindow::onAccepData);
    connect(this, &NewMainWindow::startSetup, this, &NewMainWindow::onStartSetup);
    connect(this, &NewMainWindow::closeWindows, this, &NewMainWindow::onCloseWindows);
    connect(ui->closeBtn, &QPushButton::clicked, this, &NewMainWindow::onCloseWindows);
    connect(this, &NewMainWindow::un7zOver, this, &NewMainWindow::onUn7zOver);
    connect(this, &NewMainWindow::writeDebug, this, &NewMainWindow::onWriteDebug);
}

NewMainWindow::~NewMainWindow()
{
    delete ui;
}

bool NewMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->lbl_bd) {
        // The title band drags the frameless window: only moves that follow a
        // clean left-button press, so a stale offset never makes it jump.
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            dragging = mouse->button() == Qt::LeftButton && mouse->buttons() == Qt::LeftButton;
            if (dragging)
                dragOffset = mouse->globalPos() - pos();
            return mouse->button() == Qt::LeftButton;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            if (!(static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton))
                dragging = false;
            return false;
        }
        if (event->type() == QEvent::MouseMove) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (!dragging || mouse->buttons() != Qt::LeftButton)
                return false;
            move(mouse->globalPos() - dragOffset);
            return true;
        }
        return false;
    }
    if (watched == ui->lbl_support) {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        openSupportChat();
        return true;
    }
    if (watched == ui->lbl_network) {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        if (isNetworkFailure(errCode))
            openSolutionPage();
        return true;
    }
    if (watched == ui->widget)
        return event->type() == QEvent::Paint; // the backdrop stays unpainted
    return QMainWindow::eventFilter(watched, event);
}

void NewMainWindow::setLabelText(QLabel *label, const QString &text, const QColor &colour)
{
    setFittedText(label, text);
    if (!colour.isValid())
        return;
    QPalette textPalette = QApplication::palette();
    textPalette.setColor(QPalette::WindowText, colour);
    label->setPalette(textPalette);
}

void NewMainWindow::setLabelMovie(QLabel *label, const QString &file)
{
    // One player per label: the previous one goes before the next one starts.
    // The same animation asked for again keeps turning: started anew at every
    // update (a percentage several times a second) it would never pass its
    // first frames.
    QMovie *previous = label->movie();
    if (previous && previous->fileName() == file && previous->state() == QMovie::Running)
        return;
    label->clear();
    if (previous) {
        previous->stop();
        delete previous;
    }
    auto *movie = new QMovie(file, QByteArray(), label);
    label->setMovie(movie);
    movie->start();
}

void NewMainWindow::onUpdateUI(int result, QString txt, int stepnum, QString steptxt)
{
    QLabel *state = ui->lbl_frame;
    QLabel *icon = ui->lbl_rt_frame;
    QLabel *detail = ui->label_txt_frame;
    if (stepnum == 1) {
        state = ui->lbl_sys;
        icon = ui->lbl_rt_sys;
        detail = nullptr; // row 1 keeps the supported-systems text
    } else if (stepnum == 2) {
        state = ui->lbl_network;
        icon = ui->lbl_rt_network;
        detail = ui->label_txt_network;
        if (result == 0)
            ui->lbl_network->setCursor(Qt::PointingHandCursor); // now a link to the solution page
    }

    if (detail)
        setLabelText(detail, steptxt, QColor());

    if (result == 1) {
        setLabelText(state, QObject::tr("检测通过！"), passedColour);
        setLabelMovie(icon, QStringLiteral(":/ok.png"));
        return;
    }
    if (result == 0) {
        setLabelText(state, txt, failedColour);
        setLabelMovie(icon, QStringLiteral(":/warn.png"));
        ui->btn_check->setEnabled(true);
        ui->btn_check->setText(tr("重新检测"));
        reportOnce();
        // "3.0" needs a new Windows (or a restart) first: no re-check, no support link.
        if (errCode != QLatin1String("3.0"))
            ui->lbl_support->show();
        else
            ui->btn_check->setEnabled(false);
        return;
    }
    setLabelText(state, txt, runningColour);
    setLabelMovie(icon, QStringLiteral(":/ref.gif"));
}

void NewMainWindow::onCloseWindows()
{
    close();
}

void NewMainWindow::onAccepData(QString txt)
{
    QMessageBox::information(this, tr("系统提示"), txt, QMessageBox::Ok, QMessageBox::NoButton);
}

void NewMainWindow::slotLabelSupport(QString)
{
    openSupportChat();
}

void NewMainWindow::slotLabelSol(QString)
{
    if (isNetworkFailure(errCode))
        openSolutionPage();
}

void NewMainWindow::onWriteDebug(QString msg)
{
    qDebug() << msg;
}
