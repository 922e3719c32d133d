// A one-shot HTTP client: collects named form fields and posts them as one
// multipart/form-data request; the reply goes to the receiver's slot
// onNetworkFinished(QNetworkReply*), which must delete it (deleteLater).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

class httploader : public QObject
{
    Q_OBJECT

public:
    // The loader has no parent; receiver is not owned.
    httploader(const QString &url, QObject *receiver);
    ~httploader() override;

    // Appends one field; fields go out in the order they were added, the value
    // bytes unchanged.
    bool addFormField(const QString &name, const QByteArray &value);

    // Sends the form and returns at once; the request runs on this object's
    // thread. A loader posts once: a second call sends nothing and returns false.
    bool post();

    // The reply of the post, null before it. Owned by the receiver once finished.
    QNetworkReply *lastReply() const { return reply; }

private:
    QObject *receiver;
    QString url;
    QNetworkAccessManager *manager;
    QNetworkReply *reply = nullptr;
    QHttpMultiPart *form; // ours until post, the reply's afterwards
};
