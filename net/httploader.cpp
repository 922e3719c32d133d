#include "net/httploader.h"

#include <QHttpMultiPart>
#include <QHttpPart>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
// Optional receiver slots are connected only when the receiver has them, so a
// receiver without them does not fill the log with "No such slot" warnings.
bool hasSlot(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature)) >= 0;
}
} // namespace

httploader::httploader(const QString &url, QObject *receiver)
    : QObject(nullptr)
    , receiver(receiver)
    , url(url)
    , manager(nullptr)
    , form(new QHttpMultiPart(QHttpMultiPart::FormDataType))
{
    manager = new QNetworkAccessManager(this);
    connect(manager, SIGNAL(finished(QNetworkReply*)), receiver,
            SLOT(onNetworkFinished(QNetworkReply*)));
}

httploader::~httploader()
{
    // Once posted, the form belongs to the reply (and goes with it).
    if (!reply)
        delete form;
}

bool httploader::addFormField(const QString &name, const QByteArray &value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QVariant(QStringLiteral("form-data; name=\"") + name + QLatin1Char('"')));
    part.setBody(value);
    form->append(part);
    return true;
}

bool httploader::post()
{
    if (reply)
        return false;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    reply = manager->post(request, form);
    form->setParent(reply);

    if (receiver && hasSlot(receiver, "onReplyFinished()"))
        connect(reply, SIGNAL(finished()), receiver, SLOT(onReplyFinished()));
    if (receiver && hasSlot(receiver, "onUploadProgress(qint64,qint64)"))
        connect(reply, SIGNAL(uploadProgress(qint64,qint64)), receiver,
                SLOT(onUploadProgress(qint64,qint64)));
    return true;
}
