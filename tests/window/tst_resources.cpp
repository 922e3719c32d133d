// The resource sets the window relies on: images, translations, qt.conf.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

using Messages = QMap<QPair<QString, QString>, QString>; // (context, source) -> translation

// Reads a .ts file into a map from (context, source) to translation. An empty map means the file
// could not be opened or its XML is malformed; callers then see missing keys rather than a partial
// table.
Messages readTs(const QString &path)
{
    Messages messages;
    QFile file(path);
    // An unopenable file gives the same empty map as a file with no messages. translations() tells
    // the two apart only through its size check on the reference.
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    // Both values carry over between elements. Each <translation> pairs with the last <name> and
    // <source> read before it, so the order of elements inside a message matters.
    QString context, source;
    // Stops at the first XML error or at the end of the document. readElementText consumes up to
    // the matching end element, so the next readNext starts after it.
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        // Elements are matched by local name alone, at any depth. A repeated (context, source)
        // pair is inserted again, so the later translation replaces the earlier one.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            messages.insert({context, source}, xml.readElementText());
    }
    // A parse error anywhere discards everything read so far, not just the rest of the file.
    return xml.hasError() ? Messages() : messages;
}


// Every text the program translates, as its tables give it: context, source
// (the Simplified Chinese text), Traditional Chinese, Japanese, English.
struct Text {
    // Plain UTF-8 literals. The data rows convert them through the QString columns, and
    // everyTextIsInTheTable() converts them with fromUtf8.
    const char *context, *source, *tc, *jp, *en;
};
// The same rows feed translatedTexts() and the key set that everyTextIsInTheTable() compares with
// CN.ts. A source used under two contexts, such as 系统提示 or 检测通过！, needs one row for each context.
const Text texts[] = {
    // The form.
    {"MainWindow", "MainWindow", "Orlen", "Orlen", "Orlen"},
    {"MainWindow", "正在检测安装先决条件", "正在檢測安裝先決條件", "インストールの前提条件の検出",
     "Detecting installation prerequisites"},
    {"MainWindow", "检测本地系统环境", "檢測本地系統環境", "ローカルシステム環境の検出",
     "Detecting the local system environment"},
    {"MainWindow", "检测网络运行环境", "檢測網絡運行環境", "ネットワーク動作環境を検出する",
     "Detect network operating environment"},
    {"MainWindow", "检测系统运行环境", "檢測系統運行環境", "検出システムの動作環境",
     "Detection system operating environment"},
    {"MainWindow", "支持64位系统：win7 win8 win10", "支持64位系統：win7 win8 win10",
     "64ビットシステムのサポート：win7 win8 win10", "Support 64-bit system: win7 win8 win10"},
    {"MainWindow", "等待检测！", "等待檢測！", "検出待ち！", "Waiting for detection!"},
    {"MainWindow", "开始检测", "開始檢測", "テストを開始する", "Start testing"},
    {"MainWindow", "解决方案", "解決方案", "解決策", "solution"},
    {"MainWindow", "技术支持", "技術支持", "技術サポート", "Technical Support"},
    {"MainWindow", "×", "×", "×", "×"},
    {"MainWindow",
     "《Orlen》是\"Bexter\"研发,没有病毒,安装时如果遇到文件被阻止,请关闭安全防护软件重新安装或添加信任",
     "《Orlen》是\"Bexter\"研發,沒有病毒,安裝時如果遇到文件被阻止,請關閉安全防護軟件重新安裝或添加信任",
     "「Orlen」は「Bexter」によって開発され、ウイルスはありません。インストール中にファイルがブロックされた場合は、"
     "セキュリティ保護ソフトウェアを閉じて再インストールするか、信頼を追加してください",
     "\"Orlen\" is developed by \"Bexter\", there is no virus, if the file is blocked during installation, please "
     "close the security protection software to reinstall or add trust"},
    // The window at run time, the refusal box, the check button while checking.
    {"QObject", "检测通过！", "檢測通過！", "テストに合格しました！", "Test passed!"},
    {"QObject", "系统提示", "系統提示", "システムプロンプト", "system hint"},
    {"QObject", "已经有一个实例在运行！", "已經有一個實例在運行！", "すでに実行中のインスタンスがあります！",
     "There is already an instance running!"},
    {"QObject", "检测中...", "檢測中...", "検出しています...", "checking..."},
    {"NewMainWindow", "重新检测", "重新檢測", "再テスト", "recheck"},
    {"NewMainWindow", "系统提示", "系統提示", "システムプロンプト", "system hint"},
    // The run.
    {"NewMainWindow", "正在检测！", "正在檢測！", "検出中！", "Detecting!"},
    {"NewMainWindow", "检测通过！", "檢測通過！", "テストに合格しました！", "Test passed!"},
    {"NewMainWindow", "系统不支持！", "系統不支持！", "システムはサポートされていません！",
     "The system is not supported!"},
    {"NewMainWindow", "正在测试", "正在測試", "テスト中", "testing"},
    {"NewMainWindow", "网络检测不通过！", "網絡檢測不通過！", "ネットワークの検出に失敗しました！",
     "Network detection failed!"},
    {"NewMainWindow", "手动处理！", "手動處理！", "手動で処理してください！", "Handle it manually!"},
    {"NewMainWindow", "正在检测.net环境！", "正在檢測.net環境！", ".net環境の検出！", "Detecting .net environment!"},
    {"NewMainWindow", "检测结束！", "檢測結束！", "テストは終了しました！", "The test is over!"},
    {"NewMainWindow", "请升级系统！", "請升級系統！", "システムをアップグレードしてください！",
     "Please upgrade the system!"},
    {"NewMainWindow", "系统版本太低，请安装Sp1的补丁！", "系統版本太低，請安裝Sp1的補丁！",
     "システムのバージョンが低すぎるため、Sp1のパッチをインストールしてください！",
     "The system version is too low, please install the patch of Sp1!"},
    {"NewMainWindow", "正在安装系统补丁！", "正在安裝系統補丁！", "システムパッチのインストール！",
     "Installing system patches!"},
    {"NewMainWindow", "务必重启电脑！", "務必重啟電腦！", "必ずコンピューターを再起動してください！",
     "Be sure to restart your computer!"},
    {"NewMainWindow", "已经安装完补丁，请务必重启电脑！重启！重启！", "已經安裝完補丁，請務必重啟電腦！重啟！重啟！",
     "パッチがインストールされました。必ずコンピューターを再起動してください！ 再起動！ 再起動！",
     "The patch has been installed, please be sure to restart your computer! Restart! Restart!"},
    {"NewMainWindow", "当前.net版本：", "當前.net版本：", "現在の.netバージョン：", "Current .net version:"},
    {"NewMainWindow", ".net安装失败!", ".net安裝失敗!", ".netのインストールに失敗しました！",
     ".net installation failed!"},
    {"NewMainWindow", "检测仿真环境!", "檢測仿真環境!", "シミュレーション環境を確認してください！",
     "Check the simulation environment!"},
    {"NewMainWindow", "仿真环境检测失败!", "仿真環境檢測失敗!", "シミュレーション環境の検出に失敗しました！",
     "Simulation environment detection failed!"},
    {"NewMainWindow", "正在安装.net框架", "正在安裝.net框架", ".NET Frameworkのインストール",
     "Installing .net framework"},
    {"NewMainWindow", "缓存错误", "緩存錯誤", "キャッシュエラー", "Cache error"},
    {"NewMainWindow", "旧的文件缓存无法清除!", "舊的文件緩存無法清除!", "古いファイルキャッシュをクリアできません！",
     "The old file cache cannot be cleared!"},
    {"NewMainWindow", "文件无法释放!", "文件無法釋放!", "ファイルを解放できません！", "The file cannot be released!"},
    {"NewMainWindow", "正在解压：", "正在解壓：", "解凍：", "Decompressing:"},
};

} // namespace

// Images and .qm files are read through the resource system. The .ts sources are read from
// ORLEN_TS_DIR and checked against the compiled .qm files.
class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void images_data();
    void images();
    void translations_data();
    void translations();
    void translatedTexts_data();
    void translatedTexts();
    void everyTextIsInTheTable();
    void qtConf();
};

void ResourcesTest::images_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("frames"); // 0: a still image

    QTest::newRow("sys") << ":/sys.png" << QSize(19, 14) << 0;
    QTest::newRow("net") << ":/net.png" << QSize(16, 16) << 0;
    QTest::newRow("ver") << ":/ver.png" << QSize(14, 15) << 0;
    QTest::newRow("Title") << ":/Title.png" << QSize(174, 25) << 0;
    QTest::newRow("ok") << ":/ok.png" << QSize(16, 16) << 0;
    QTest::newRow("warn") << ":/warn.png" << QSize(16, 16) << 0;
    // ref.gif must have exactly 18 frames. The existing comment says what 0 means.
    QTest::newRow("ref.gif") << ":/ref.gif" << QSize(16, 16) << 18;
    QTest::newRow("ref.png") << ":/ref.png" << QSize(16, 16) << 0;
    // -1 fixes no frame count: the image only has to have more than one frame.
    QTest::newRow("load") << ":/load.gif" << QSize(18, 18) << -1;
    QTest::newRow("close") << ":/close.png" << QSize(40, 48) << 0;
    QTest::newRow("close1") << ":/close1.png" << QSize(40, 48) << 0;
    QTest::newRow("close2") << ":/close2.png" << QSize(40, 48) << 0;
    QTest::newRow("TitleBg") << ":/TitleBg.png" << QSize(648, 48) << 0;
}

void ResourcesTest::images()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(int, frames);

    // The reader takes the size from the image header, so the size check needs no full decode.
    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.size(), size);
    // A row with 0 frames checks nothing about the count.
    if (frames > 0)
        QCOMPARE(reader.imageCount(), frames);
    else if (frames < 0)
        QVERIFY(reader.imageCount() > 1);
    // Only the first frame is checked for being drawn; later frames of an animation are not.
    const QImage first = reader.read();
    QVERIFY(!first.isNull());
    // Drawn, not blank.
    bool drawn = false;
    // The loops stop at the first pixel with alpha above 128, so a fully transparent or faint
    // image fails. qAlpha reports 255 for formats without an alpha channel.
    for (int y = 0; y < first.height() && !drawn; ++y)
        for (int x = 0; x < first.width() && !drawn; ++x)
            drawn = qAlpha(first.pixel(x, y)) > 128;
    QVERIFY(drawn);
}

// Each code names both the .ts file under ORLEN_TS_DIR and the embedded :/<code>.qm.
void ResourcesTest::translations_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("CN") << "CN";
    QTest::newRow("TC") << "TC";
    QTest::newRow("JP") << "JP";
    QTest::newRow("EN") << "EN";
}

void ResourcesTest::translations()
{
    QFETCH(QString, language);

    // Every language carries every text of the Simplified Chinese file, and
    // the embedded .qm says what its source says.
    const Messages reference = readTs(QStringLiteral(ORLEN_TS_DIR "/CN.ts"));
    const Messages messages = readTs(QStringLiteral(ORLEN_TS_DIR "/%1.ts").arg(language));
    // Requiring more than 30 messages keeps a missing or broken CN.ts from passing. Without it,
    // both maps would be empty and their keys would compare equal.
    QVERIFY(reference.size() > 30);
    // QMap keys come out sorted, so comparing the two lists checks that both files hold the same
    // set of messages.
    QCOMPARE(messages.keys(), reference.keys());

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/%1.qm").arg(language)));
    // The keys of this language equal those of CN.ts, so every message of the reference is also
    // looked up in this language's .qm.
    for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
        const QString where = it.key().first + QLatin1Char('/') + it.key().second;
        QVERIFY2(!it.value().isEmpty(), qPrintable(where));
        QCOMPARE(translator.translate(qPrintable(it.key().first), qPrintable(it.key().second)), it.value());
        if (language == QLatin1String("CN") && it.key().second != QLatin1String("MainWindow"))
            QCOMPARE(it.value(), it.key().second);
    }
    QCOMPARE(messages.value({"MainWindow", "MainWindow"}), QStringLiteral("Orlen"));

    // The three contexts in use.
    QStringList contexts;
    // Keys are sorted by context first, so the contexts are collected in alphabetical order,
    // matching the expected list.
    for (const auto &key : messages.keys())
        if (!contexts.contains(key.first))
            contexts << key.first;
    QCOMPARE(contexts, QStringList({"MainWindow", "NewMainWindow", "QObject"}));
}

void ResourcesTest::translatedTexts_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("jp");
    QTest::addColumn<QString>("en");
    // One row per table entry, named by its context and English text.
    for (const Text &t : texts)
        QTest::addRow("%s %s", t.context, t.en) << t.context << t.source << t.tc << t.jp << t.en;
}

void ResourcesTest::translatedTexts()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, tc);
    QFETCH(QString, jp);
    QFETCH(QString, en);

    // Simplified Chinese is the source itself, the window title aside.
    const QString cn = source == QLatin1String("MainWindow") ? QStringLiteral("Orlen") : source;
    const QPair<const char *, QString> languages[] = {{"CN", cn}, {"TC", tc}, {"JP", jp}, {"EN", en}};
    for (const auto &language : languages) {
        // Each language loads its own .qm into a new translator, so one language's lookup never
        // goes through another's messages.
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/%1.qm").arg(QLatin1String(language.first))));
        // The lookup uses this row's context, so a source shared by two contexts is checked
        // separately in each.
        QCOMPARE(translator.translate(qPrintable(context), qPrintable(source)), language.second);
    }
}

void ResourcesTest::everyTextIsInTheTable()
{
    // Nothing translated that the table does not know (each language file
    // carries the same messages, see translations()).
    using Keys = QSet<QPair<QString, QString>>;
    Keys table;
    for (const Text &t : texts)
        table.insert({QString::fromUtf8(t.context), QString::fromUtf8(t.source)});
    // Only CN.ts is read; translations() has already tied the other languages' keys to it.
    const QList<QPair<QString, QString>> keys = readTs(QStringLiteral(ORLEN_TS_DIR "/CN.ts")).keys();
    QCOMPARE(Keys(keys.begin(), keys.end()), table);
}

void ResourcesTest::qtConf()
{
    // The content is compared byte for byte, so the leading bytes, the comment lines and the CRLF
    // line endings must all match exactly.
    QByteArray expected("\xef\xbb\xbf[Platforms]\r\n# 1 - for System DPI Aware\r\n# 2 - for Per Monitor DPI Aware\r\n"
                        "WindowsArguments = dpiawareness=2\r\n");
    // Both resource paths must exist and hold the same bytes.
    for (const char *path : {":/qt.conf", ":/qt/etc/qt.conf"}) {
        QFile file{QString::fromLatin1(path)};
        QVERIFY2(file.open(QIODevice::ReadOnly), path);
        QCOMPARE(file.readAll(), expected);
    }
}

// QTEST_MAIN supplies main and the application object. The .moc include builds the meta-object for
// the test class declared in this .cpp.
QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
