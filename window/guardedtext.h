// A text field that one thread may write while another reads it: every
// assignment and every read takes a lock, so a reader always gets a whole
// value. It reads and writes like a QString (`errCode = "2.1"`,
// `QString code = errCode`).
#pragma once

#include <QDebug>
#include <QLatin1String>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

class GuardedText
{
public:
    GuardedText() = default;
    GuardedText(const QString &text) : m_text(text) {}
    GuardedText(const GuardedText &other) : m_text(other.value()) {}

    GuardedText &operator=(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        m_text = text;
        return *this;
    }
    GuardedText &operator=(const GuardedText &other) { return *this = other.value(); }

    QString value() const
    {
        QMutexLocker lock(&m_mutex);
        return m_text; // a copy: the caller never shares our buffer unlocked
    }
    operator QString() const { return value(); }

    void clear() { *this = QString(); }
    bool isEmpty() const { return value().isEmpty(); }
    QByteArray toUtf8() const { return value().toUtf8(); }

    friend bool operator==(const GuardedText &a, const QString &b) { return a.value() == b; }
    friend bool operator!=(const GuardedText &a, const QString &b) { return a.value() != b; }
    friend bool operator==(const GuardedText &a, QLatin1String b) { return a.value() == b; }
    friend bool operator!=(const GuardedText &a, QLatin1String b) { return a.value() != b; }
    friend QDebug operator<<(QDebug debug, const GuardedText &text) { return debug << text.value(); }

private:
    mutable QMutex m_mutex;
    QString m_text;
};
