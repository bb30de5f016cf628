#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace testsupport {

// Sets TZ for the scope's life, then puts the previous zone back.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone)
        : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_previous.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_previous);
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    QByteArray m_previous;
};

} // namespace testsupport
