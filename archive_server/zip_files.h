// Zip files of the backup, made with libzip: every file is stored under its
// plain file name (no folders, no absolute paths) and deflated at level 9.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Makes zipPath (replacing an older file of that name) from the files, in
// their order. onFile is told each file's plain name as it is compressed.
// Gives false and an error text when the zip file could not be made
// completely; no partial zip file is left then.
bool ZipFiles(const QString &zipPath, const QStringList &files,
              const std::function<void(const QString &)> &onFile, QString *error);
