// Renames and moves that never replace an existing name, the move of a file
// across file systems by copying, and the one rename that replaces (the last
// step of a save). Paths are byte strings; each function answers an errno
// value, 0 on success. Stateless; any thread.
#pragma once

namespace qvfs {

// Renames from to to; EEXIST when to exists, also as a dangling link. Where the
// file system lacks RENAME_NOREPLACE it links then unlinks; where it has no
// hard links either (FAT media, folders) it tests for the name just before a
// plain rename. A rename of an entry to its own name answers 0.
[[nodiscard]] int RenameNoReplace(const char* from, const char* to);

struct MoveOutcome {
    int error = 0;
    bool writingCopy = false;  // the error came while writing the copy
};

// Moves the file from to the path to without replacing. Across file systems a
// regular file is copied to an exclusive temporary name beside to, flushed,
// renamed into place without replacing, the folder flushed, and only then
// the source removed; any failure removes the copy and leaves the source.
// Anything but a regular file answers EXDEV there.
[[nodiscard]] MoveOutcome MoveFile(const char* from, const char* to);

// Flushes the regular file from to disk, renames it over to and flushes the
// folder. EINVAL when the two are not in one folder; EISDIR when from is not a
// regular file.
[[nodiscard]] int ReplaceFile(const char* from, const char* to);

}  // namespace qvfs
