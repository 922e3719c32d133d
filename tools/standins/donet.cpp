// Stand-in for the .NET version detector: "donet.exe <output path>" writes an
// XML document listing the installed frameworks (one "framework" element each,
// plus the runtimes as "clrversion" elements) and exits.
#include "common.h"
#include "standinvars.h"

#include <QFile>
#include <QTextCodec>
#include <QThread>

#include <cstdio>

namespace {

// Any version starting with "4" maps to the 4.0.30319 runtime and every other to 2.0.50727, so
// 2.0.50727 and 3.5 share one runtime.
QString runtimeOf(const QString &version)
{
    return version.startsWith(QLatin1Char('4')) ? QStringLiteral("4.0.30319")
                                                : QStringLiteral("2.0.50727");
}

QString document(const QList<standin::Framework> &frameworks)
{
    // The user name comes before the list, so a reader that cannot decode it
    // never reaches the versions.
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n"
                                 "<detection tool=\"stand-in\">\n"
                                 "  <computer user=\"测试用户\" system=\"Windows 10\"/>\n"
                                 "  <frameworks>\n");
    QStringList runtimes;
    for (const standin::Framework &f : frameworks) {
        xml += QStringLiteral("    <framework name=\".NET Framework %1\" version=\"%1\" "
                              "note=\"已安装\"/>\n")
                   .arg(f.listed);
        // Each runtime appears once, in first-seen order; the defaults 2.0.50727, 3.5 and 4.8 give
        // 2.0.50727 then 4.0.30319.
        if (!runtimes.contains(runtimeOf(f.listed)))
            runtimes << runtimeOf(f.listed);
    }
    xml += QStringLiteral("  </frameworks>\n  <runtimes>\n");
    for (const QString &r : runtimes)
        xml += QStringLiteral("    <clrversion version=\"%1\"/>\n").arg(r);
    xml += QStringLiteral("  </runtimes>\n</detection>\n");
    return xml;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = standin::arguments(argc, argv);
    standin::recordCall(argv[0], args);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: donet.exe <output file>\n");
        return 2;
    }
    const QString gate = QString::fromLocal8Bit(standin::env(standin::donetGateVar));
    // With a gate set, this polls every 50 ms until the file exists or 120000 ms have passed (2400
    // polls), then answers either way; with no gate the loop never runs.
    for (int waited = 0; !gate.isEmpty() && !QFile::exists(gate) && waited < 120000; waited += 50)
        QThread::msleep(50);
    // "none" ends with 0 after the wait and writes nothing, leaving the output path untouched; any
    // value but "gbk" writes UTF-8.
    const QByteArray mode = standin::env(standin::donetOutputVar);
    if (mode == "none")
        return 0;

    const QString xml = document(standin::installedFrameworks());
    QByteArray bytes = xml.toUtf8();
    // Only the bytes change, not the text: the prolog still declares no encoding.
    if (mode == "gbk") {
        QTextCodec *gbk = QTextCodec::codecForName("GBK");
        if (!gbk) {
            std::fprintf(stderr, "donet.exe: no GBK codec\n");
            return 3;
        }
        bytes = gbk->fromUnicode(xml);
    }
    QFile out(args.first());
    // A short write fails like a failed open, returning 1, which differs from the usage error 2
    // and the missing-codec 3.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "donet.exe: cannot write %s\n", qPrintable(args.first()));
        return 1;
    }
    return 0;
}
