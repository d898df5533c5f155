#include "record_lines.h"

#include "archive_db.h"

#include <QDate>
#include <QFile>
#include <QSaveFile>
#include <QTime>

namespace {

QByteArray Quoted(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray Field(const QVariant &value)
{
    switch (NumberKindOf(value)) {
    case NumberKind::Signed: return QByteArray::number(value.toLongLong());
    case NumberKind::Unsigned: return QByteArray::number(value.toULongLong());
    case NumberKind::Floating: return QByteArray::number(value.toDouble(), 'g', 15);
    case NumberKind::None: break;
    }
    switch (value.typeId()) {
    case QMetaType::QDate: return '#' + value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + '#';
    case QMetaType::QTime: return '#' + value.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1() + '#';
    default: return Quoted(value.toString());
    }
}

}  // namespace

QByteArray RecordLine(const QVariantList &fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += Field(fields.at(i));
    }
    return line + "\r\n";
}

QStringList RecordFields(const QByteArray &raw)
{
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    QStringList fields;
    int at = 0;
    const int size = static_cast<int>(line.size());
    for (;;) {
        while (at < size && line.at(at) == ' ')
            ++at;
        QByteArray field;
        if (at < size && (line.at(at) == '"' || line.at(at) == '#')) {
            const char delimiter = line.at(at++);
            while (at < size) {
                if (line.at(at) == delimiter) {
                    if (delimiter == '"' && at + 1 < size && line.at(at + 1) == '"') {
                        field += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += line.at(at++);
            }
            // Anything between the closing delimiter and the next comma is dropped.
            while (at < size && line.at(at) != ',')
                ++at;
        } else {
            while (at < size && line.at(at) != ',')
                field += line.at(at++);
            field = field.trimmed();
        }
        fields << QString::fromUtf8(field);
        if (at >= size)
            break;
        ++at;  // the comma
    }
    return fields;
}

QString DvdIdentityPath(const QString &dvdPath)
{
    // No disc path is no disc: never the root directory's dvdid.dat.
    if (dvdPath.trimmed().isEmpty())
        return QString();
    return dvdPath + QStringLiteral("/dvdid.dat");
}

DvdIdentity ReadDvdIdentity(const QString &path)
{
    DvdIdentity identity;
    if (path.isEmpty())  // no disc configured: nothing to read, nothing to warn of
        return identity;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return identity;
    // An identity file is two short lines; a longer one is read only this far.
    const QByteArray first = file.readLine(4096);
    const QByteArray second = file.readLine(4096);
    if (file.error() != QFileDevice::NoError)
        return identity;
    identity.readable = true;
    identity.dvdId = RecordFields(first).value(0);
    bool ok = false;
    const qint64 lastId = RecordFields(second).value(0).toLongLong(&ok);
    // A missing or garbled second line counts as a disc without documents, so
    // the next backup writes more rather than less.
    identity.lastId = ok && lastId > 0 ? lastId : 0;
    return identity;
}

bool WriteDvdIdentity(const QString &path, const QString &dvdId, qint64 lastId)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes = RecordLine({dvdId});
    if (lastId > 0)
        bytes += RecordLine({lastId});
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
