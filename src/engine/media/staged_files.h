#pragma once

// The hidden file a save writes beside its target before it is renamed into
// place: its name, the lock that marks it as being written, and the removal of
// such files that a killed program left behind.
//
// The name is "." + the target's stem (shortened to fit) + "." + 16 lower-case
// hex digits + ".part" + the target's extension, e.g. ".clip.0f3a9c2e7b1d4a56.part.avi".

#include <filesystem>
#include <string>

namespace media {

// A fresh hidden name for a file being written in place of target.
std::string stagedNameFor(const std::filesystem::path& target);

// Whether a file name (no folder) has exactly the shape stagedNameFor gives.
bool isStagedName(const std::string& fileName);

// Marks a staged file as being written while it lives, so a sweep by another
// run of the program leaves it alone (an advisory lock; released by the system
// when the process dies).
class StagedFileHold {
public:
    explicit StagedFileHold(const std::filesystem::path& path);
    ~StagedFileHold();
    StagedFileHold(const StagedFileHold&) = delete;
    StagedFileHold& operator=(const StagedFileHold&) = delete;

private:
    int fd_ = -1;
};

// Removes the staged files a killed save left in folder (UTF-8): regular files
// whose name isStagedName and that no living save holds; links, folders and
// every other name stay. Returns how many it removed.
int removeLeftoverStaged(const std::string& folder);

// Puts a staged file in place of outputPath (replacing a file of that name).
// False with the reason when it cannot; the staged file is then removed.
bool commitStaged(const std::string& stagedPath, const std::string& outputPath, std::string& error);

// Removes a staged file that is not wanted after all.
void discardStaged(const std::string& stagedPath);

} // namespace media
