// The two exception types of the archive library.
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace QInstaller {

// Thrown by the file I/O helpers.
class Error : public std::exception
{
public:
    explicit Error(const QString &message);
    Error(const Error &other);
    Error &operator=(const Error &other) = default;
    ~Error() override;

    QString message() const { return m_message; }
    // The message is not in what(): callers ask for message().
    const char *what() const noexcept override { return "Unknown exception"; }

private:
    QString m_message;
};

} // namespace QInstaller

namespace Lib7z {

// Thrown by every archive operation.
class SevenZipException : public std::runtime_error
{
public:
    explicit SevenZipException(const QString &message);
    explicit SevenZipException(const char *message);
    explicit SevenZipException(const std::string &message);
    SevenZipException(const SevenZipException &other);
    SevenZipException &operator=(const SevenZipException &other);
    ~SevenZipException() override;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Lib7z
