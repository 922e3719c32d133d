// A pipe (FIFO) planted where the program expects a file: opening it for
// reading the ordinary way waits for a writer, for ever. So that a test of
// code that waits fails instead of hanging, the pipe is given a writer after
// 2 s for as long as someone waits in an open (opening for writing without
// waiting succeeds only then), and once more when it goes away.
#pragma once

#include <QFile>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class PlantedPipe
{
public:
    explicit PlantedPipe(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0666) == 0;
        if (m_made)
            m_writer = std::thread([this] { unblock(); });
    }
    ~PlantedPipe() { stop(); }
    PlantedPipe(const PlantedPipe &) = delete;
    PlantedPipe &operator=(const PlantedPipe &) = delete;

    bool made() const { return m_made; }
    void stop()
    {
        m_done = true;
        if (m_writer.joinable())
            m_writer.join();
    }

private:
    void unblock()
    {
        for (int waited = 0; waited < 2000 && !m_done; waited += 50)
            QThread::msleep(50);
        do {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            QThread::msleep(50);
        } while (!m_done);
    }

    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_done { false };
    std::thread m_writer;
};
