// lib7z-tool: the archive library from the command line.
//   lib7z-tool list ARCHIVE
//   lib7z-tool extract ARCHIVE FOLDER
//   lib7z-tool create ARCHIVE PATH...
// Exit 0 on success; on failure the error text goes to stderr and the exit
// code is 1. Listing lines and error texts show control characters in names
// escaped (\n, \x1b, \u009b). Extraction draws a progress bar on stderr when it is a terminal.
#include "lib7z/lib7z.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

// Writes the text and a newline to stderr and returns 1, so callers can return its result as the
// exit code.
int fail(const QString &text)
{
    QTextStream err(stderr);
    err << text << '\n';
    return 1;
}

int usage()
{
    return fail(QStringLiteral("usage: lib7z-tool list ARCHIVE\n"
                               "       lib7z-tool extract ARCHIVE FOLDER\n"
                               "       lib7z-tool create ARCHIVE PATH..."));
}

// Owner, group and other bits as octal digits.
QString octalPermissions(QFile::Permissions p)
{
    // Each Qt permission group takes a hex digit whose three low bits are read, write and execute.
    // For example, ReadUser|WriteUser|ReadGroup|ReadOther is 0x644, which gives 6, 4 and 4, so
    // mode 0644 and the text "0644".
    const int v = int(p);
    const int mode = ((v >> 8) & 7) << 6 | ((v >> 4) & 7) << 3 | (v & 7);
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// An item name fit for a terminal: control characters, which could start a
// listing line of their own or drive the terminal, show escaped.
QString printable(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Only characters in the Unicode Cc category are escaped; everything else, non-ASCII
        // letters included, is copied unchanged.
        if (c.category() != QChar::Other_Control) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c.unicode() < 0x80 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                      : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// The bar redraws only when the whole percent changes, using \r to overwrite the line. done() ends
// the line once if anything was drawn. The destructor calls it, so later output, such as an error
// text, starts on a line of its own.
class ProgressBar : public Lib7z::ExtractCallback
{
public:
    explicit ProgressBar(bool enabled) : m_enabled(enabled) {}
    ~ProgressBar() override { done(); }

    Lib7z::HRESULT reportProgress(quint64 completed, quint64 total) override
    {
        if (!m_enabled || total == 0)
            return Lib7z::Result::Ok;
        // A total of 0 returns early, so this never divides by zero, and the result is capped at
        // 100. For example, 1,234 of 5,000 gives 24%, and 24 * 40 / 100 = 9 '#' characters.
        const int percent = int(qMin<quint64>(100, completed * 100 / total));
        if (percent != m_shown) {
            m_shown = percent;
            const int width = 40;
            const int filled = percent * width / 100;
            std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                         QByteArray(width - filled, ' ').constData(), percent);
            std::fflush(stderr);
        }
        return Lib7z::Result::Ok;
    }

    void done()
    {
        if (m_shown >= 0)
            std::fputc('\n', stderr);
        m_shown = -1;
    }

private:
    bool m_enabled;
    // -1 means nothing has been drawn yet, so the first report always draws, since every percent
    // is at least 0.
    int m_shown = -1;
};

int list(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    const QVector<Lib7z::File> entries = Lib7z::listArchive(&file);
    QTextStream out(stdout);
    // Listing output is UTF-8 whatever the system locale.
    out.setCodec("UTF-8");
    for (const Lib7z::File &f : entries) {
        const QString time = f.modificationTime.isValid()
            ? f.modificationTime.toUTC().toString(Qt::ISODate)
            : QStringLiteral("-");
        // One line per item: d or f, unpacked size, packed size, UTC ISO time or "-", octal mode
        // and the escaped path.
        out << (f.isDirectory ? 'd' : 'f') << ' ' << f.unpackedSize << ' ' << f.packedSize << ' ' << time
            << ' ' << octalPermissions(f.permissions) << ' ' << printable(f.path) << '\n';
    }
    return 0;
}

int extract(const QString &path, const QString &folder)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    // The bar is drawn only when stderr is a terminal. An exception from extractArchive reaches
    // main, and the bar's destructor ends its line first.
    ProgressBar progress(platform::stderrIsTerminal());
    Lib7z::extractArchive(&file, folder, &progress);
    return 0;
}

int create(const QString &path, const QStringList &sources)
{
    // All sources are checked before the output is opened, so a missing source leaves the output
    // untouched.
    for (const QString &source : sources) {
        if (!QFileInfo::exists(source))
            return fail(QStringLiteral("No such file or folder: %1").arg(source));
    }
    // Recorded before open(), because opening for writing creates the file.
    const bool existed = QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
    try {
        Lib7z::createArchive(&file, sources);
    } catch (...) {
        // Only a file this call created is removed; the exception is then rethrown so main prints
        // its message.
        if (!existed)
            file.remove();
        throw;
    }
    // flush() writes QFile's buffered data, and a write error only surfaces here.
    if (!file.flush())
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so args[0] is the command.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args[0];
    Lib7z::init();
    try {
        // Each command needs its exact argument count; a wrong count falls through to usage().
        if (command == QLatin1String("list") && args.size() == 2)
            return list(args[1]);
        if (command == QLatin1String("extract") && args.size() == 3)
            return extract(args[1], args[2]);
        if (command == QLatin1String("create") && args.size() >= 3)
            return create(args[1], args.mid(2));
    } catch (const Lib7z::SevenZipException &e) {
        return fail(printable(e.message())); // it may name an item
    } catch (const QInstaller::Error &e) {
        // Escaped like listing names, since these messages too can contain item names.
        return fail(printable(e.message()));
    }
    return usage();
}
