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

NumberKind NumberKindOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return NumberKind::Signed;
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return NumberKind::Unsigned;
    case QMetaType::Float:
    case QMetaType::Double:
        return NumberKind::Floating;
    default:
        return NumberKind::None;
    }
}

QVariant ListObject::item(int position) const
{
    if (position < 1 || position > count())
        throw DbError(QStringLiteral("List"),
                      QStringLiteral("no element at position %1 of %2").arg(position).arg(count()));
    return items_.at(position - 1);
}
