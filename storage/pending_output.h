#pragma once
// An output file that readers must never see half-written: the content goes to a
// unique temporary file beside the target and reaches the target by one rename.
//
//   PendingOutput out(target, true);
//   writePng(out.temporaryPath(), image, 8);   // fill and close the reservation
//   out.commit();                              // fsync, rename, fsync the folder
//
// An object destroyed before a successful commit removes its temporary file, so a
// failed or abandoned write leaves the target as it was and no stray file behind.

#include <filesystem>
#include <functional>

class PendingOutput {
public:
    // Checks the target and reserves an empty temporary file beside it, named
    // "<target>.<pid>-<tick ms>-<counter>.tmp". Throws std::invalid_argument
    // "Output filename is empty", std::runtime_error "Cannot allocate a unique output
    // temporary file" after 64 taken names, or std::system_error "Create output
    // temporary file" for any other creation failure.
    PendingOutput(std::filesystem::path target, bool replaceExisting);
    // The same reservation with the temporary file created with `createMode` (0600 for a
    // file that holds a secret, so that it is never readable by others, not even briefly).
    PendingOutput(std::filesystem::path target, bool replaceExisting, unsigned createMode);
    // Reserves the temporary name as a second link to the existing file `contents`
    // instead of an empty file: a backup that keeps a replaced file's content without
    // copying it. Same names, checks and errors; a volume without links fails the
    // creation ("Create output temporary file").
    PendingOutput(std::filesystem::path target, bool replaceExisting, const std::filesystem::path& contents);
    // Reserves a temporary name the caller fixes (such as "<target>.partial", which other
    // programs know to ignore), created or emptied when a stale one is left over. Same
    // commit and clean-up; throws std::system_error "Create output temporary file".
    struct FixedTemporary {
        std::filesystem::path path;
    };
    PendingOutput(std::filesystem::path target, bool replaceExisting, FixedTemporary temporary);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::filesystem::path& temporaryPath() const { return temporary_; }
    const std::filesystem::path& targetPath() const { return target_; }
    bool committed() const { return committed_; }

    // Syncs the temporary file, renames it onto the target (refusing an existing
    // target unless replaceExisting) and syncs the folder. Throws std::logic_error
    // "Output already committed" on a second call, std::system_error "Replace output
    // file" when the sync or rename fails; the temporary file is then removed at once
    // and the target keeps its previous content.
    void commit();

    // The same commit through the writer's own move of the temporary file onto the target
    // (a document replace that keeps the old content as a backup). The temporary file is
    // synced first; `move` gets the temporary and target paths and throws when it fails,
    // which leaves the object uncommitted, so that it removes its temporary file.
    using Move = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& target)>;
    void commit(const Move& move);

private:
    void reserve(const std::filesystem::path* contents);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool committed_ = false;
    bool replaceExisting_ = true;
    unsigned createMode_ = 0666;
};
