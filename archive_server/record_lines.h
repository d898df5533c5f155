// Record lines of the backup's data files (dvdid.dat, id.dat, dokverz.dat):
// comma-separated fields, text in double quotes, whole numbers plain, a date
// as #yyyy-mm-dd#, a time of day as #hh:mm:ss#, each line ended by CR LF.
// Text is written and read as UTF-8.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

// One line with its CR LF. QString fields are quoted (a quote inside the text
// is doubled, so the line still reads back); integers are written plainly,
// doubles with "." as the decimal point, QDate and QTime between "#" signs.
QByteArray RecordLine(const QVariantList &fields);

// The fields of one line (its line end may be there or not), quotes and "#"
// signs removed. Blanks around unquoted fields are dropped.
QStringList RecordFields(const QByteArray &line);

// The disc's identity file: line 1 the disc identifier, line 2 (once a
// backup has run) the identifier of the last document on the disc. Empty
// (a path that names no file) when there is no disc path.
QString DvdIdentityPath(const QString &dvdPath);

struct DvdIdentity {
    bool readable = false;  // the file could be opened and read
    QString dvdId;          // first field of line 1; empty when not read
    qint64 lastId = 0;      // first field of line 2; 0 when missing or not a number
};

DvdIdentity ReadDvdIdentity(const QString &path);

// Writes the identity file anew: the identifier, and the last document's
// identifier when lastId > 0. The old file is replaced only once the new one
// is complete. Gives false when the file could not be written.
bool WriteDvdIdentity(const QString &path, const QString &dvdId, qint64 lastId = 0);
