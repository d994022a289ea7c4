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

class PendingOutput {
public:
    // Checks the target and reserves an empty temporary file beside it, named
    // "<target>.<pid>-<tick ms>-<counter>.tmp". Throws std::invalid_argument
    // "Output filename is empty", std::runtime_error "Cannot allocate a unique output
    // temporary file" after 64 taken names, or std::system_error "Create output
    // temporary file" for any other creation failure.
    PendingOutput(std::filesystem::path target, bool replaceExisting);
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

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool committed_ = false;
    bool replaceExisting_ = true;
};
