// The parts of the database interface that belong to no backend.
#include "archive_db.h"

DbError::DbError(const QString &source, const QString &description)
    : std::runtime_error(description.toStdString()), source_(source)
{
}

QString WeekdayCode(const QDate &date)
{
    switch (date.dayOfWeek()) {
    case 1: return QStringLiteral("MO");
    case 2: return QStringLiteral("DI");
    case 3: return QStringLiteral("MI");
    case 4: return QStringLiteral("DO");
    default: return QStringLiteral("FR");  // Friday, and the weekend on Friday's disc
    }
}

QString ConnectString(const QString &address, const QString &port, const QString &nameSpace)
{
    return QStringLiteral("cn_iptcp:") + address + QLatin1Char('[') + port + QStringLiteral("]:") +
           nameSpace;
}

QVariant ListObject::item(int position) const
{
    if (position < 1 || position > count())
        throw DbError(QStringLiteral("List"),
                      QStringLiteral("no element at position %1 of %2").arg(position).arg(count()));
    return items_.at(position - 1);
}
