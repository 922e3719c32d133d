// The resource sets the window relies on: images, translations, qt.conf.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

using Messages = QMap<QPair<QString, QString>, QString>; // (context, source) -> translation

Messages readTs(const QString &path)
{
    Messages messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            messages.insert({context, source}, xml.readElementText());
    }
    return xml.hasError() ? Messages() : messages;
}

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void images_data();
    void images();
    void translations_data();
    void translations();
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
    QTest::newRow("ref.gif") << ":/ref.gif" << QSize(16, 16) << 18;
    QTest::newRow("ref.png") << ":/ref.png" << QSize(16, 16) << 0;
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

    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.size(), size);
    if (frames > 0)
        QCOMPARE(reader.imageCount(), frames);
    else if (frames < 0)
        QVERIFY(reader.imageCount() > 1);
    const QImage first = reader.read();
    QVERIFY(!first.isNull());
    // Drawn, not blank.
    bool drawn = false;
    for (int y = 0; y < first.height() && !drawn; ++y)
        for (int x = 0; x < first.width() && !drawn; ++x)
            drawn = qAlpha(first.pixel(x, y)) > 128;
    QVERIFY(drawn);
}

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
    QVERIFY(reference.size() > 30);
    QCOMPARE(messages.keys(), reference.keys());

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/%1.qm").arg(language)));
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
    for (const auto &key : messages.keys())
        if (!contexts.contains(key.first))
            contexts << key.first;
    QCOMPARE(contexts, QStringList({"MainWindow", "NewMainWindow", "QObject"}));
}

void ResourcesTest::qtConf()
{
    QByteArray expected("\xef\xbb\xbf[Platforms]\r\n# 1 - for System DPI Aware\r\n# 2 - for Per Monitor DPI Aware\r\n"
                        "WindowsArguments = dpiawareness=2\r\n");
    for (const char *path : {":/qt.conf", ":/qt/etc/qt.conf"}) {
        QFile file{QString::fromLatin1(path)};
        QVERIFY2(file.open(QIODevice::ReadOnly), path);
        QCOMPARE(file.readAll(), expected);
    }
}

QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
