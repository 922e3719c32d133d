/*
 * Constructs and copies the two exception types declared in errors.h. Each keeps its message as a
 * QString for message(). SevenZipException also hands the message to std::runtime_error, a QString
 * as UTF-8 and narrow strings unchanged, with a null C string becoming empty. Error logs each
 * message it is built with, but not on copies.
 */
#include "lib7z/errors.h"

#include <QDebug>

namespace QInstaller {

Error::Error(const QString &message) : m_message(message)
{
    qDebug() << "create Error-Exception:" << message;
}

Error::Error(const Error &other) : std::exception(other), m_message(other.m_message) {}

Error::~Error() = default;

} // namespace QInstaller

namespace Lib7z {

SevenZipException::SevenZipException(const QString &message)
    : std::runtime_error(message.toUtf8().toStdString()), m_message(message)
{
}

SevenZipException::SevenZipException(const char *message)
    : std::runtime_error(message ? message : ""), m_message(QString::fromLocal8Bit(message))
{
}

SevenZipException::SevenZipException(const std::string &message)
    : std::runtime_error(message),
      m_message(QString::fromLocal8Bit(message.data(), int(message.size())))
{
}

SevenZipException::SevenZipException(const SevenZipException &other)
    : std::runtime_error(other), m_message(other.m_message)
{
}

SevenZipException &SevenZipException::operator=(const SevenZipException &other)
{
    std::runtime_error::operator=(other);
    m_message = other.m_message;
    return *this;
}

SevenZipException::~SevenZipException() = default;

} // namespace Lib7z
