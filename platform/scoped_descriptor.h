// An owning file descriptor: closed when it goes out of scope, so that every
// early return and exception on the way releases it.
#ifndef INSTALLER_PLATFORM_SCOPED_DESCRIPTOR_H_
#define INSTALLER_PLATFORM_SCOPED_DESCRIPTOR_H_

#include <unistd.h>

namespace installer {

class ScopedDescriptor {
 public:
  // Takes ownership of `fd`; a negative value (a failed open) owns nothing.
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  // Moving hands the descriptor over, so that a walk can step from one open
  // directory to the next.
  ScopedDescriptor(ScopedDescriptor&& other) noexcept : fd_(other.release()) {}
  ScopedDescriptor& operator=(ScopedDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }

  // Gives up ownership, for a caller that closes the descriptor itself to
  // see whether the close succeeded.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace installer

#endif  // INSTALLER_PLATFORM_SCOPED_DESCRIPTOR_H_
