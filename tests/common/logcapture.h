// Collects the messages of the framework's message system while it lives, so a
// test can assert on the exact log lines an operation writes.
#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class LogCapture
{
public:
    LogCapture() : previous(qInstallMessageHandler(&LogCapture::handler)) { active() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    bool contains(const QString &message) const { return messages().contains(message); }
    void clear()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
    }
    // Called with each message on the thread that logs it, before that
    // thread goes on: a test can act at an exact point of a run.
    void onMessage(std::function<void(const QString &)> hook)
    {
        QMutexLocker lock(&mutex);
        this->hook = std::move(hook);
    }

private:
    static LogCapture *&active()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (LogCapture *self = active()) {
            std::function<void(const QString &)> hook;
            {
                QMutexLocker lock(&self->mutex);
                self->lines << message;
                hook = self->hook;
            }
            if (hook)
                hook(message);
        }
    }

    QtMessageHandler previous;
    mutable QMutex mutex;
    QStringList lines;
    std::function<void(const QString &)> hook;
};
