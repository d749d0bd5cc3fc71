#pragma once
// Folder trees the install step owns (staging folders, backups, the extracted payload): removal
// that never follows a link, and flushing a tree to disk before it is moved into place.
//
// Every folder is entered relative to its parent's descriptor with O_NOFOLLOW, so a folder that
// is swapped for a symbolic link while the walk runs is never entered: a link is always treated
// as the link itself.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include <unistd.h>

namespace download {

// An owned file descriptor, closed when dropped.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; the close's own result (0 or -1 with errno set).
    int close() {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// Removes `path` and, when it is a folder, everything below it. A symbolic link, at the top or at
// any depth, is removed as a link; what it points to is never touched. Folders that lack the
// owner's read, write or search permission (an archive may carry such modes) are given them
// before their entries are removed. A missing `path` is no error. On failure the result is the
// operating system's text for the first entry that could not be removed, with its path; every
// other removable entry is gone.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// remove_tree with every error ignored.
void remove_dir_quietly(const std::filesystem::path& path);

// Flushes every regular file and every folder under `root` to disk, then `root` itself. Links
// are not followed and no mode is changed; a file or folder that cannot be opened for reading
// (mode 0 or write-only from an archive) is passed over, since flushing is a guard against power
// loss, not a check of the content. Error: "{path}: {os error}" for an open or flush that failed
// otherwise.
std::expected<void, std::string> sync_tree(const std::filesystem::path& root);

// Flushes the entry list of the folder `dir` (after a rename inside it). Error as sync_tree.
std::expected<void, std::string> sync_dir(const std::filesystem::path& dir);

}  // namespace download
