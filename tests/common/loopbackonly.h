// Tests that let the network check ask the resolver for names must run where
// nothing can leave the machine: CTest starts them in a network namespace with
// loopback only (loopback-only.sh). Started any other way, they refuse.
#pragma once

#include <QNetworkInterface>
#include <QStringList>
#include <QtTest>

// Names of the interfaces besides loopback; empty inside the namespace.
inline QStringList interfacesBesidesLoopback()
{
    QStringList others;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            others << i.name();
    return others;
}

#define REQUIRE_LOOPBACK_ONLY()                                                                    \
    QVERIFY2(interfacesBesidesLoopback().isEmpty(),                                                \
             qPrintable(QStringLiteral("this test would ask the resolver for names (interfaces: %1); "  \
                                       "run it through ctest or tests/common/loopback-only.sh")    \
                            .arg(interfacesBesidesLoopback().join(QStringLiteral(", ")))))
