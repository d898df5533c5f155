// Files the backup puts on the disc and into the log directory so that a
// name, once it is there, always stands for a complete file: the data goes
// to a temporary name beside it, is forced to the disc (fsync), and only
// then gets its name by a rename, which the file system does in one step.
// A run that fails or is killed leaves at most a temporary file, which the
// next run removes.
#pragma once

#include <QString>

// Ending of the temporary names; the next run removes such files.
inline constexpr const char *kPartSuffix = ".part";

enum class Replace { Never, Always };

// Copies from to target through target + kPartSuffix. With Replace::Never an
// existing target is left as it is and the copy fails; with readOnly the
// target is made read-only before it gets its name. On failure error names
// the cause and the path ("<path>: No space left on device"), no target is
// made or changed, and the temporary file is removed.
bool PutFileDurably(const QString &from, const QString &target, Replace replace, bool readOnly, QString *error);

// Appends bytes to a file (made when missing) and forces them to the disc.
// When that fails the file is cut back to its former length, so no partial
// line stays behind; error names the cause and the path.
bool AppendDurably(const QString &path, const QByteArray &bytes, QString *error);

// Removes the temporary files a killed run left in dir (plain files whose
// name ends in kPartSuffix, directly inside).
void RemovePartFiles(const QString &dir);
