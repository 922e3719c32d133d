// Shared helpers of the archive library tests: the reference archiver 7zz, a
// sample tree, tree snapshots to compare extractions, and a way to damage the
// header of a 7z archive while keeping its checksums valid.
#pragma once

#include "lib7z/lib7z.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fixture {

// Runs the reference archiver; its output goes to *output when given.
inline bool run7zz(const QStringList &args, const QString &workDir = QString(), QByteArray *output = nullptr)
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("7zz"), args);
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return false;
    const QByteArray out = p.readAll();
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "7zz" << args.join(QLatin1Char(' ')) << "failed:" << out;
        return false;
    }
    return true;
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(data), qint64(data.size()));
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A FILETIME with sub-second digits, so lost precision shows.
inline quint64 fileTime(int year, int month, int day, int extraTicks)
{
    const QDateTime t(QDate(year, month, day), QTime(12, 34, 56), Qt::UTC);
    return (quint64(t.toSecsSinceEpoch()) + 11644473600ULL) * 10000000ULL + quint64(extraTicks);
}

inline void setTimes(const QString &path, quint64 modified, quint64 accessed)
{
    const std::string native = QFile::encodeName(path).toStdString();
    const uint64_t m = modified;
    const uint64_t a = accessed;
    QVERIFY(platform::setFileTimes(native, nullptr, &a, &m));
}

// Text, random and executable-looking bytes, an empty file and folder, names
// outside the BMP, and several Unix modes.
inline void makeTree(const QString &root)
{
    QRandomGenerator random(7);
    QByteArray text;
    for (int i = 0; text.size() < 40000; ++i)
        text += "line " + QByteArray::number(i) + " of a text that compresses well\n";
    QByteArray noise(70000, '\0');
    for (char &c : noise)
        c = char(random.generate() & 0xFF);
    QByteArray code(30000, '\0');
    for (int i = 0; i < code.size(); ++i)
        code[i] = (i % 7 == 0) ? char(0xE8) : char((i * 31) & 0xFF); // call opcodes for the x86 filters

    const QString docs = root + QStringLiteral("/docs/readme.txt");
    writeFile(docs, text);
    writeFile(root + QStringLiteral("/bin/random.bin"), noise);
    writeFile(root + QStringLiteral("/bin/tool"), code);
    writeFile(root + QStringLiteral("/empty.txt"), QByteArray());
    QDir().mkpath(root + QStringLiteral("/emptydir"));
    writeFile(root + QString::fromUtf8("/names/smile \xF0\x9F\x98\x80.txt"), "outside the BMP\n");
    writeFile(root + QString::fromUtf8("/names/\xE4\xB8\xAD\xE6\x96\x87.txt"), "CJK\n");
    writeFile(root + QStringLiteral("/private/secret.txt"), "secret\n");

    QFile::setPermissions(root + QStringLiteral("/bin/tool"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(root + QStringLiteral("/private/secret.txt"), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(root + QStringLiteral("/private"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    int n = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++n;
        setTimes(path, fileTime(2020 + n % 4, 1 + n, 3 + n, 1234567 + n), fileTime(2023, 2, 1 + n, 7654321 - n));
    }
}

struct Node {
    bool isDir = false;
    qint64 size = 0;
    QByteArray hash;
    int mode = 0; // rwx bits of user, group and other, octal-style
    quint64 modified = 0;
    quint64 accessed = 0;

    QString describe(bool withAccess) const
    {
        return QStringLiteral("%1 size=%2 mode=%3 mtime=%4%5")
            .arg(isDir ? QStringLiteral("dir") : QStringLiteral("file"))
            .arg(size)
            .arg(mode, 4, 8, QLatin1Char('0'))
            .arg(isDir ? 0 : modified)
            .arg(withAccess && !isDir ? QStringLiteral(" atime=%1").arg(accessed) : QString());
    }
};

inline int modeOf(QFile::Permissions p)
{
    const int v = int(p);
    return ((v >> 8) & 7) << 6 | ((v >> 4) & 7) << 3 | (v & 7);
}

// Every path below root with what an extraction must reproduce.
inline QMap<QString, Node> snapshot(const QString &root)
{
    QMap<QString, Node> nodes;
    QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        Node n;
        n.isDir = info.isDir();
        n.mode = modeOf(info.permissions());
        if (!n.isDir) {
            n.size = info.size();
            // Times first: reading the content may touch the access time.
            platform::FileTimes t;
            platform::getFileTimes(QFile::encodeName(path).toStdString(), t);
            n.modified = t.write;
            n.accessed = t.access;
            n.hash = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1);
        }
        nodes.insert(base.relativeFilePath(path), n);
    }
    return nodes;
}

// One line per path, so a failed comparison shows the difference.
inline QStringList describe(const QMap<QString, Node> &nodes, bool withAccess)
{
    QStringList lines;
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        lines << it.key() + QLatin1Char(' ') + it.value().describe(withAccess)
                + QLatin1Char(' ') + QString::fromLatin1(it.value().hash.toHex());
    return lines;
}

inline quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline quint32 le32(const QByteArray &d, int at)
{
    return quint32(uchar(d[at])) | quint32(uchar(d[at + 1])) << 8 | quint32(uchar(d[at + 2])) << 16
        | quint32(uchar(d[at + 3])) << 24;
}

// Replaces bytes inside the (uncompressed, -mhc=off) header of a 7z archive
// and fixes the header checksum, so only the change itself is wrong.
inline bool patchHeader(const QString &archive, const QByteArray &from, const QByteArray &to)
{
    QByteArray d = readFile(archive);
    if (d.size() < 32 || from.size() != to.size())
        return false;
    const qint64 offset = 32 + qint64(le32(d, 12)) + (qint64(le32(d, 16)) << 32);
    const int size = int(le32(d, 20));
    const int at = d.indexOf(from, int(offset));
    if (at < 0 || at + from.size() > offset + size)
        return false;
    d.replace(at, to.size(), to);
    const quint32 headerCrc = crc32(d.mid(int(offset), size));
    for (int i = 0; i < 4; ++i)
        d[28 + i] = char((headerCrc >> (8 * i)) & 0xFF);
    const quint32 startCrc = crc32(d.mid(12, 20));
    for (int i = 0; i < 4; ++i)
        d[8 + i] = char((startCrc >> (8 * i)) & 0xFF);
    QFile f(archive);
    return f.open(QIODevice::WriteOnly) && f.write(d) == d.size();
}

// Root writes into read-only files and folders only through CAP_DAC_OVERRIDE;
// while this object lives the calling thread does without it, so read-only
// means read-only as it does for everyone else (and for administrators on
// Windows). Nothing to do for other users.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if (::geteuid() != 0 || !read(m_saved))
            return;
        __user_cap_data_struct data[2] = { m_saved[0], m_saved[1] };
        data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_dropped = write(data);
    }
    ~WithoutPermissionOverride()
    {
        if (m_dropped)
            write(m_saved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride &) = delete;
    WithoutPermissionOverride &operator=(const WithoutPermissionOverride &) = delete;
    bool active() const { return m_dropped || ::geteuid() != 0; }

private:
    static bool read(__user_cap_data_struct *data)
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool write(__user_cap_data_struct *data)
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct m_saved[2] {};
    bool m_dropped = false;
};

inline QByteArray utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// Counts the Qt objects made on threads other than the one that made the
// counter. The archive library calls back from its own threads; a Qt object
// made there adopts the thread, and on Windows Qt then keeps a thread of its
// own watching it that races the static destructors when the program ends.
// Qt's object hook (exported by Qt Core, in no public header) reports each one.
extern "C" Q_DECL_IMPORT quintptr qtHookData[];

class ObjectsOffThread
{
public:
    ObjectsOffThread()
    {
        s_home = QThread::currentThreadId();
        s_count = 0;
        m_previous = qtHookData[AddQObject];
        qtHookData[AddQObject] = reinterpret_cast<quintptr>(&added);
    }
    ~ObjectsOffThread() { qtHookData[AddQObject] = m_previous; }
    int count() const { return s_count.load(); }

private:
    enum { AddQObject = 3 };
    static void added(QObject *)
    {
        if (QThread::currentThreadId() != s_home)
            ++s_count;
    }
    static inline Qt::HANDLE s_home = nullptr;
    static inline std::atomic<int> s_count { 0 };
    quintptr m_previous;
};

} // namespace fixture
